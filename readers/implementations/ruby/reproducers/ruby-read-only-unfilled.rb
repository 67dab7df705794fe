# reader: Ruby hdfeos5, swath library, read-only
# releases: bookworm trixie forky
# cells: values
# note: Time read as
# shows: ^Time: \[
# lacks: -7777
# feature: Time is appendable (its maximum size along the time axis is unlimited); opened read-only, the swath library's read of such a field first extends it, which fails ("no write intent on file"), and the binding's get raises nothing
# title: HE5SwField#get of a file opened "r" returns what was in its buffer for an appendable field, and raises nothing
# expected: Time's values, -7777 -7777 in the small file, or an error
# thread: none found
require "numru/hdfeos5"

swath = NumRu::HE5.open(ARGV[0], "r").swath("TAVRO")
puts "Time: #{swath.geo("Time").get.to_a.inspect}"
