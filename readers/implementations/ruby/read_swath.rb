# Reads TAVRO.test.he5 through ruby-hdfeos5 (NumRu::HE5), Ruby's binding
# to the HDF-EOS5 swath library, as its users call it, and prints what came
# back as the harness's "KEY<TAB>VALUE" lines.
#
#   ruby read_swath.rb --access read-only|read-write FILE [--skip ITEM]...
#
# NArray keeps arrays fastest dimension first, and HE5SwField#shape gives
# them so: shapes are printed as it reports them (with "order
# fastest-first"), values in memory order, which is the file's.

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

say("protocol", "1")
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
  say("error open", "usage: ruby read_swath.rb --access read-only|read-write FILE [--skip ITEM]...")
  exit 2
end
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
    say("through", "NumRu::HE5#swath(\"TAVRO\")")
    swath = file.swath("TAVRO")
  end
rescue StandardError, ScriptError => e
  say("error open", words(e))
  exit 1
end
say("opened", "yes")

GEOLOCATION = %w[Time Pressure].freeze

def field(swath, name)
  GEOLOCATION.include?(name) ? swath.geo(name) : swath.var(name)
end

def field_call(name)
  GEOLOCATION.include?(name) ? "HE5Sw#geo(\"#{name}\")" : "HE5Sw#var(\"#{name}\")"
end

# The fields: shape from HE5SwField#shape, values through #get; of
# AvkMatrix every 1000th time step, through get's start/end/stride, which
# the binding takes in NArray's order (time last).
%w[Time Pressure PressureGrid TestMatrix AvkMatrix].each do |name|
  sample = name == "AvkMatrix"
  through = "#{field_call(name)}.get" + (sample ? "({\"start\",\"end\",\"stride\"})" : "")
  item(name, through, skip) do
    f = field(swath, name)
    shape = f.shape
    say("shape #{name}", shape.join(" "))
    data = if sample
             f.get({ "start" => [0] * shape.size, "end" => shape.map { |n| n - 1 },
                     "stride" => [1] * (shape.size - 1) + [1000] })
           else
             f.get
           end
    say("values #{name}", numbers(data))
  end
end

# The binding wraps no call for dimension scales (the library's
# HE5_SWgetdimscale, HE5_SWreaddscaleattr): the scales are asked for as a
# field, the only read it has, and what that says is the proof.
def no_scale_calls
  methods = [NumRu::HE5, NumRu::HE5Sw, NumRu::HE5SwField].flat_map do |c|
    c.instance_methods(false).grep(/scale|dscale/).map { |m| "#{c.name}##{m}" }
  end
  methods.empty? ? "no method of HE5, HE5Sw or HE5SwField names a scale" : "methods naming a scale: #{methods.join(', ')}"
end

def cannot(key, tried, said)
  say("cannot #{key}", tried, said)
end

# A scale asked for as a field: its values, else a "cannot" with the
# binding's answer.
%w[nPrs nTime].each do |scale|
  key = "#{scale} scale"
  call = "HE5Sw#var(\"#{scale}\").get"
  item(key, call, skip, ->(said) { cannot(key, "#{call} (#{no_scale_calls})", said) }) do
    say("rest #{key}", numbers(swath.var(scale).get))
  end
end

# A scale's attributes, asked for as a field's local attributes: get_att
# answers nil for a name its att_names does not list, and the list is the
# library's HE5_SWinqlocattrs.
def local_attribute(object, name)
  value = object.get_att(name)
  return value unless value.nil?
  raise ReadFailed, "get_att(\"#{name}\") returned nil: att_names lists #{object.att_names.inspect}"
end

# An attribute that att_names does not list, so that get_att answers nil:
# get_att_, the read it wraps, is asked too, and its words go with the
# error.
def unlisted_attribute(object, name)
  value = object.get_att(name)
  return value unless value.nil?
  begin
    object.get_att_(name)
  rescue StandardError => e
    raise ReadFailed, "get_att returned nil (att_names #{object.att_names.inspect}); " \
                      "get_att_ raised #{e.class}: #{e.message}"
  end
end

%w[nPrs nTime].each do |scale|
  %w[CLASS NAME REFERENCE_LIST].each do |attr|
    key = "#{scale} #{attr}"
    call = "HE5Sw#var(\"#{scale}\").get_att(\"#{attr}\")"
    item(key, call, skip, ->(said) { cannot(key, "#{call} (#{no_scale_calls})", said) }) do
      value = local_attribute(swath.var(scale), attr)
      say("rest #{key}", value.is_a?(String) ? value.delete("\0") : numbers(value))
    end
  end
end

# HDFEOSVersion is an attribute of "HDFEOS INFORMATION", which the binding
# reaches by no call (it wraps no HE5_EHgetversion); the swath's own
# attributes are the nearest, and their answer is the proof.
item("HDFEOSVersion", "HE5Sw#get_att(\"HDFEOSVersion\")", skip,
     lambda { |said|
       versions = [NumRu::HE5, NumRu::HE5Sw].flat_map { |c| c.instance_methods(false).grep(/ver/) }
       cannot("HDFEOSVersion", "HE5Sw#get_att(\"HDFEOSVersion\"), then HE5Sw#get_att_ (methods of NumRu::HE5 " \
                               "and HE5Sw matching /ver/: #{versions.empty? ? 'none' : versions.join(', ')}; " \
                               "the binding wraps no HE5_EHgetversion)", said)
     }) do
  value = unlisted_attribute(swath, "HDFEOSVersion")
  say("rest HDFEOSVersion", value.is_a?(String) ? value.delete("\0") : numbers(value))
end

# The structure text: the binding wraps no HE5_EHreadmeta; its methods
# that name metadata are listed as the proof.
unless skip["StructMetadata.0"]
  meta = [NumRu::HE5, NumRu::HE5Sw, NumRu::HE5SwField].flat_map do |c|
    c.instance_methods(false).grep(/meta/).map { |m| "#{c.name}##{m}" }
  end
  cannot("StructMetadata.0",
         "the binding's own methods (instance_methods of NumRu::HE5, HE5Sw, HE5SwField) matching /meta/",
         "#{meta.empty? ? 'none' : meta.join(', ')}: writers only, no call reads StructMetadata.0 (no HE5_EHreadmeta)")
end

# Last, the variable-length attributes, read into the binding's own
# buffers. Labels come back as one String: printed as one label.
def labels_text(value)
  return value.map { |v| "<#{v}>" }.join if value.is_a?(Array)
  return "<#{value}>" if value.is_a?(String)
  "<#{numbers(value)}>"
end

%w[PressureGrid AvkMatrix].each do |name|
  key = "#{name} DIMENSION_LABELS"
  item(key, "#{field_call(name)}.get_att(\"DIMENSION_LABELS\")", skip) do
    say("rest #{key}", labels_text(local_attribute(field(swath, name), "DIMENSION_LABELS")))
  end
end

# DIMENSION_LIST is not among att_names.
%w[Time Pressure PressureGrid AvkMatrix].each do |name|
  key = "#{name} DIMENSION_LIST"
  item(key, "#{field_call(name)}.get_att(\"DIMENSION_LIST\")", skip) do
    value = unlisted_attribute(field(swath, name), "DIMENSION_LIST")
    say("rest #{key}", value.is_a?(String) ? value : numbers(value))
  end
end

begin
  swath.detach
  file.close
rescue StandardError => e
  $stderr.puts "read_swath.rb: closing: #{e.class}: #{e.message}"
end
