# Reads an HDF-EOS5 file through ruby-hdfeos5 (NumRu::HE5), Ruby's binding
# to the HDF-EOS5 swath library, as its users call it: it asks what the
# plan on standard input (JSON) lists, in its order, and prints what came
# back as the harness's "KEY<TAB>VALUE" lines, keyed by the plan's items.
#
#   ruby read_swath.rb --access read-only|read-write FILE [--skip ITEM]... < PLAN
#
# NArray keeps arrays fastest dimension first, and HE5SwField#shape gives
# them so: shapes are printed as it reports them (with "order
# fastest-first"), values in memory order, which is the file's.

require "json"
require "tempfile"

# The library prints warnings of its own on C's stdout (a file without an
# "ADDITIONAL" group, say): the protocol keeps a copy of standard output
# to itself, and the process's standard output goes to standard error.
OUT = $stdout.dup
OUT.sync = true
$stdout.flush
$stdout.reopen($stderr)
$stdout.sync = true

access = nil
path = nil
skip = {}
args = ARGV.dup
until args.empty?
  word = args.shift
  if word == "--access" && !args.empty?
    access = args.shift
  elsif word == "--skip" && !args.empty?
    skip[args.shift] = true
  elsif path.nil?
    path = word
  else
    $stderr.puts "read_swath.rb: unknown argument '#{word}'"
  end
end

# Tabs and line ends become blanks; bytes outside printable ASCII are
# written \xNN, so that a value that came back as raw bytes stays one
# readable line.
def clean(value)
  value.to_s.b.gsub(/[\t\r\n]/n, " ").gsub(/[^\x20-\x7e]/n) { |c| format("\\x%02X", c.ord) }
end

def say(key, *values)
  values = [""] if values.empty?
  OUT.puts([key, *values.map { |v| clean(v) }].join("\t"))
end

def number(x)
  return "nan" if x.is_a?(Float) && x.nan?
  return (x > 0 ? "inf" : "-inf") if x.is_a?(Float) && x.infinite?
  x.to_s
end

def numbers(array)
  array.flatten.to_a.map { |x| number(x) }.join(" ")
end

# The library reports failures on standard error (HDF5's error stack),
# while the binding raises only "ERROR [file:line]": the library's lines
# are caught per call so that an error line can carry its words too, and
# passed on to standard error as they were.
$library_said = []
def with_library_words
  log = Tempfile.new("ruby-hdfeos5-reader")
  saved = $stderr.dup
  $stderr.reopen(log)
  begin
    yield
  ensure
    $stderr.flush
    $stderr.reopen(saved)
    saved.close
    log.rewind
    text = log.read
    log.close!
    $stderr.write(text)
    $library_said = text.scan(/#\d+: .*? in (\w+\(\)): (.+?)\s*$/).map { |call, why| "#{call}: #{why}" }.uniq
  end
end

# A failure told in this program's words, around the binding's own.
class ReadFailed < StandardError; end

def words(error)
  text = error.is_a?(ReadFailed) ? error.message : "#{error.class}: #{error.message}"
  text += "; the library said: " + $library_said.join("; ") unless $library_said.empty?
  text.gsub(/\s+/, " ").strip
end

# One item: unless skipped, say what is asked and through which call, then
# run READ, which prints its own lines; a raised error becomes the item's
# error line.
def item(key, through, skip, failed = nil)
  return if skip[key]
  say("asking", key)
  say("through", through)
  begin
    with_library_words { yield }
  rescue StandardError, ScriptError => e
    failed ? failed.call(words(e)) : say("error #{key}", words(e))
  end
end

def package_version(name)
  text = IO.popen(["dpkg-query", "-W", "-f", "${Version}", name], err: File::NULL, &:read).to_s.strip
  text.empty? ? "unknown" : text
rescue SystemCallError
  "unknown"
end

def library_packages
  text = IO.popen(["dpkg-query", "-W", "-f", "${db:Status-Abbrev}${Package} ${Version}\\n", "libhe5-hdfeos*"],
                  err: File::NULL, &:read).to_s
  found = text.lines.select { |l| l.start_with?("ii") }.map { |l| l[2..].strip }.reject { |l| l.include?("-dev ") }
  found.empty? ? "unknown" : found.join(", ")
rescue SystemCallError
  "unknown"
end

say("protocol", "2")
# The binding defines no version constant and has no call for the
# library's version, so the Debian packages' versions are what there is.
say("version", "ruby-hdfeos5 #{package_version('ruby-hdfeos5')} with HDF-EOS5 #{library_packages} " \
               "(Debian package versions from dpkg-query: the binding reports none; Ruby #{RUBY_VERSION})")
say("order", "fastest-first")

# Loaded here, so that a binding that does not load (it needs narray and
# narray_miss, which its package does not depend on) says so in a line.
begin
  require "numru/hdfeos5"
rescue LoadError => e
  say("error open", "#{e.class}: #{e.message}")
  exit 1
end

unless %w[read-only read-write].include?(access) && path
  say("error open", "usage: ruby read_swath.rb --access read-only|read-write FILE [--skip ITEM]... < PLAN")
  exit 2
end
begin
  plan = JSON.parse($stdin.read)
rescue JSON::ParserError => e
  say("error open", "the plan on standard input is not JSON: #{e.message}")
  exit 2
end
plan["skip"].each { |item| skip[item] = true }
datasets = plan["datasets"].to_h { |d| [d["item"], d] }
rest = plan["rest"].to_h { |r| [r["item"], r] }

# The swath library reaches an object by the swath's name and the field's:
# a path /HDFEOS/SWATHS/SWATH/GROUP/FIELD is a field (the geolocation
# group's through #geo, the others' through #var), /HDFEOS/SWATHS/SWATH/NAME
# an object of the swath that is no field (a dimension scale), and any
# other path lies outside the swath (the file's information group).
def place(path)
  parts = path.sub(%r{\A/}, "").split("/")
  return { swath: parts[2] } unless parts[0] == "HDFEOS" && parts[1] == "SWATHS" && parts.size.between?(4, 5)
  return { swath: parts[2], name: parts[3] } if parts.size == 4
  { swath: parts[2], name: parts[4], geo: parts[3].start_with?("Geolocation") }
end
# The swath: the one the fields are in.
swath_name = plan["datasets"].map { |d| place(d["path"])[:swath] }.compact.first
# HE5.open answers a missing file with an object of no use, and in "r+"
# mode would create one: neither may stand for the file read.
unless File.file?(path)
  say("error open", "#{path}: no such file (not given to NumRu::HE5.open, which would create it)")
  exit 1
end

file = nil
swath = nil
mode = access == "read-only" ? "r" : "r+"  # H5F_ACC_RDONLY, H5F_ACC_RDWR
begin
  with_library_words do
    say("through", "NumRu::HE5.open(FILE, \"#{mode}\")")
    file = NumRu::HE5.open(path, mode)
    say("through", "NumRu::HE5#swath(\"#{swath_name}\")")
    swath = file.swath(swath_name)
  end
rescue StandardError, ScriptError => e
  say("error open", words(e))
  exit 1
end
say("opened", "yes")

def field(swath, at)
  at[:geo] ? swath.geo(at[:name]) : swath.var(at[:name])
end

def field_call(at)
  at[:geo] ? "HE5Sw#geo(\"#{at[:name]}\")" : "HE5Sw#var(\"#{at[:name]}\")"
end

# A field: shape from HE5SwField#shape, values through #get, whole, or
# the plan's sample through get's start/end/stride, which the binding takes
# in NArray's order (the plan's reversed).
def read_field(swath, entry, skip)
  name = entry["item"]
  at = place(entry["path"])
  starts, strides, counts = entry["sample"].transpose
  whole = starts.all?(0) && strides.all?(1) && counts == entry["shape"]
  through = "#{field_call(at)}.get" + (whole ? "" : "({\"start\",\"end\",\"stride\"})")
  item(name, through, skip) do
    f = field(swath, at)
    shape = f.shape
    say("shape #{name}", shape.join(" "))
    data = if whole
             f.get
           else
             ends = starts.zip(strides, counts).map { |s, t, n| s + (n - 1) * t }
             f.get({ "start" => starts.reverse, "end" => ends.reverse, "stride" => strides.reverse })
           end
    say("values #{name}", numbers(data))
  end
end

# The binding wraps no call for dimension scales (the library's
# HE5_SWgetdimscale, HE5_SWreaddscaleattr): an object of the swath that is
# no field is asked for as a field, the only read it has, and what that
# says is the proof.
def no_scale_calls
  methods = [NumRu::HE5, NumRu::HE5Sw, NumRu::HE5SwField].flat_map do |c|
    c.instance_methods(false).grep(/scale|dscale/).map { |m| "#{c.name}##{m}" }
  end
  methods.empty? ? "no method of HE5, HE5Sw or HE5SwField names a scale" : "methods naming a scale: #{methods.join(', ')}"
end

def cannot(key, tried, said)
  say("cannot #{key}", tried, said)
end

def text_or_numbers(value)
  value.is_a?(String) ? value.delete("\0") : numbers(value)
end

# An attribute through get_att, which answers nil for a name att_names
# (the library's HE5_SWinqlocattrs) does not list: for a listed one that
# is the error; for an unlisted one get_att_, the read it wraps, is asked
# too, and its words go with the error.
def attribute(object, name)
  value = object.get_att(name)
  return value unless value.nil?
  listed = object.att_names
  raise ReadFailed, "get_att(\"#{name}\") returned nil: att_names lists #{listed.inspect}" if listed.include?(name)
  begin
    object.get_att_(name)
  rescue StandardError => e
    raise ReadFailed, "get_att returned nil (att_names #{listed.inspect}); get_att_ raised #{e.class}: #{e.message}"
  end
end

# Labels come back as one String: printed as one label.
def labels_text(value)
  return value.map { |v| "<#{v}>" }.join if value.is_a?(Array)
  return "<#{value}>" if value.is_a?(String)
  "<#{numbers(value)}>"
end

def attribute_value(value, form)
  return labels_text(value) if form == "labels"
  return text_or_numbers(value) if form == "text" || form == "numbers"
  value.is_a?(String) ? value : numbers(value)
end

# What lies outside the swath is read by the library's own calls for the
# file's information group, which the binding does not wrap: the version
# stamp (HE5_EHgetversion) and the structure text (HE5_EHreadmeta). The
# nearest the binding has is asked, and its methods are the proof.
def outside_swath(swath, entry, skip)
  key = entry["item"]
  if entry["dataset"]
    return if skip[key]
    meta = [NumRu::HE5, NumRu::HE5Sw, NumRu::HE5SwField].flat_map do |c|
      c.instance_methods(false).grep(/meta/).map { |m| "#{c.name}##{m}" }
    end
    name = entry["dataset"].split("/").last
    cannot(key, "the binding's own methods (instance_methods of NumRu::HE5, HE5Sw, HE5SwField) matching /meta/",
           "#{meta.empty? ? 'none' : meta.join(', ')}: writers only, no call reads #{name} (no HE5_EHreadmeta)")
    return
  end
  name = entry["attribute"]
  item(key, "HE5Sw#get_att(\"#{name}\")", skip,
       lambda { |said|
         versions = [NumRu::HE5, NumRu::HE5Sw].flat_map { |c| c.instance_methods(false).grep(/ver/) }
         cannot(key, "HE5Sw#get_att(\"#{name}\"), then HE5Sw#get_att_ (methods of NumRu::HE5 " \
                     "and HE5Sw matching /ver/: #{versions.empty? ? 'none' : versions.join(', ')}; " \
                     "the binding wraps no HE5_EHgetversion)", said)
       }) do
    say("rest #{key}", attribute_value(attribute(swath, name), entry["as"]))
  end
end

def read_rest(swath, entry, skip)
  key = entry["item"]
  at = place(entry["dataset"] || entry["object"])
  return outside_swath(swath, entry, skip) unless at[:name]
  if entry["dataset"]
    call = "HE5Sw#var(\"#{at[:name]}\").get"
    failed = at.key?(:geo) ? nil : ->(said) { cannot(key, "#{call} (#{no_scale_calls})", said) }
    item(key, at.key?(:geo) ? "#{field_call(at)}.get" : call, skip, failed) do
      say("rest #{key}", entry["as"] == "text" ? text_or_numbers(field(swath, at).get) : numbers(field(swath, at).get))
    end
    return
  end
  call = "#{field_call(at)}.get_att(\"#{entry['attribute']}\")"
  failed = at.key?(:geo) ? nil : ->(said) { cannot(key, "#{call} (#{no_scale_calls})", said) }
  item(key, call, skip, failed) do
    say("rest #{key}", attribute_value(attribute(field(swath, at), entry["attribute"]), entry["as"]))
  end
end

plan["order"].each do |key|
  if datasets[key]
    read_field(swath, datasets[key], skip)
  else
    read_rest(swath, rest[key], skip)
  end
end

begin
  swath.detach
  file.close
rescue StandardError => e
  $stderr.puts "read_swath.rb: closing: #{e.class}: #{e.message}"
end
