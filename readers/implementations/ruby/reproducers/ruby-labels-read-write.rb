# reader: Ruby hdfeos5, swath library, read-write
# releases: bookworm trixie forky
# cells: rest
# note: get_att_ raised HE5Error
# shows: HE5_EHdtype2numtype
# lacks: ^PressureGrid's labels: "nPrs"$
# quote: ^(PressureGrid's labels|Time's DIMENSION_LIST): 
# feature: a field's DIMENSION_LABELS, variable-length strings, which the binding gives as stray bytes (other bytes on each run), and its DIMENSION_LIST, a variable-length list of object references, whose datatype the binding refuses
# title: Opened "r+", HE5SwField#get_att gives DIMENSION_LABELS, variable-length strings, as stray bytes, and get_att_ refuses DIMENSION_LIST ("HE5_EHdtype2numtype(): The datatype ... is not supported")
# expected: PressureGrid's label "nPrs", and Time's DIMENSION_LIST, a reference to the nTime scale
# thread: none found
require "fileutils"
require "tmpdir"
require "numru/hdfeos5"

# Opened "r+", as the row's reader opens it, on a copy: the file stays as it was.
Dir.mktmpdir do |dir|
  copy = File.join(dir, "copy.he5")
  FileUtils.cp(ARGV[0], copy)
  swath = NumRu::HE5.open(copy, "r+").swath("TAVRO")
  puts "PressureGrid's labels: #{swath.var("PressureGrid").get_att("DIMENSION_LABELS").inspect}"
  begin
    puts "Time's DIMENSION_LIST: #{swath.geo("Time").get_att_("DIMENSION_LIST").inspect}"
  rescue StandardError => e
    puts "Time's DIMENSION_LIST: #{e.class}: #{e.message}"
  end
end
