// Reads TAVRO.test.he5 through Scilab's HDF5 functions (h5open, h5read,
// h5readattr, h5close) and prints what came back as KEY<TAB>VALUE lines:
// the version, "opened", per field its shape and sampled values, per item
// of the rest of the file its value, or Scilab's own words ("error ITEM").
//
//   scilab-cli -nb -nwni -nocolor -nouserstartup -noatomsautoload -quit
//       -f read_tavro.sce -args FILE [--skip ITEM]...
//
// Run it through the wrapper read_tavro next to it: Scilab's HDF5 module
// writes a bare 0 or 1 to standard output on each string it reads.
//
// Scilab keeps arrays fastest dimension first and h5read hands them out
// so: shapes are printed as Scilab gives them, with an "order" line.

function say(key, value)
    // A value is one line with no tab.
    value = strcat(string(value), " ");
    if value == [] then
        value = "";
    end
    value = strsubst(value, "/[\t\r\n]/", " ", "r");
    mprintf("%s\t%s\n", key, value);
endfunction

function t = numbers(x)
    t = strcat(msprintf("%.17g\n", double(x(:))), " ");
    if t == [] then
        t = "";
    end
endfunction

function t = words()
    // Scilab's message of the error just caught, on one line.
    t = strcat(stripblanks(lasterror()), " ");
endfunction

function yes = asks(item)
    global skips
    yes = ~or(skips == item);
    if yes then
        say("asking", item);
    end
endfunction

// The dimensions and the values in memory order of what h5read returned.
// For more than two dimensions Scilab 6.1 returns an "hm" mlist of its
// own (dims, entries), which size() and x(:) do not take.
function [dims, v] = unpacked(x)
    if typeof(x) == "hm" then
        dims = double(x.dims);
        v = x.entries;
    else
        dims = size(x);
        v = x(:);
    end
endfunction

function field(f, name, node, step)
    if ~asks(name) then
        return
    end
    try
        say("through", "h5read");
        [dims, v] = unpacked(h5read(f, node));
        // Scilab has no 1-D array: a 1-D dataset comes as a 1 x N row.
        inFile = f(node).dataspace.dims;
        if size(inFile, "*") == 1 & size(dims, "*") == 2 & dims(1) == 1 then
            dims = dims(2);
        end
        say("shape " + name, numbers(dims));
        if step > 1 then
            clear v
            // h5read's selection is given in the file's order, slowest
            // dimension first, from 1.
            rank = size(inFile, "*");
            count = double(inFile);
            count(1) = floor((count(1) - 1) / step) + 1;
            stride = ones(1, rank);
            stride(1) = step;
            say("through", "h5read (start, count, stride)");
            [d, v] = unpacked(h5read(f, node, ones(1, rank), count, stride));
        end
        say("values " + name, numbers(v));
    catch
        say("error " + name, words());
    end
endfunction

function scale(f, name, node)
    key = name + " scale";
    if ~asks(key) then
        return
    end
    try
        say("through", "h5read");
        [d, v] = unpacked(h5read(f, node));
        say("rest " + key, numbers(v));
    catch
        say("error " + key, words());
    end
endfunction

// The text an attribute holds, or its numbers. What is neither (an
// H5Object, as h5readattr gives for compounds and references) is taken
// apart by the caller.
function t = plain(v)
    if type(v) == 10 then
        t = strcat(v, " ");
    else
        t = numbers(v);
    end
endfunction

function attribute(f, key, node, name)
    if ~asks(key) then
        return
    end
    try
        say("through", "h5readattr");
        v = h5readattr(f, node, name);
        if typeof(v) <> "H5Object" then
            say("rest " + key, plain(v));
        elseif name == "REFERENCE_LIST" then
            // A compound's members are asked by their names; each
            // reference, indexed, is the object it names.
            say("through", "%H5Object_e (REFERENCE_LIST.dataset)");
            refs = v.dataset;
            at = v.dimension;
            parts = [];
            for i = 1:size(at, "*")
                o = refs(i);
                parts($ + 1) = o.name + "=" + string(at(i));
            end
            say("rest " + key, strcat(parts, "|"));
        else
            // DIMENSION_LIST: per dimension a list of references.
            rank = size(f(node).dataspace.dims, "*");
            parts = [];
            for i = 1:rank
                say("through", "%H5Object_e (DIMENSION_LIST(i))");
                refs = v(i);
                names = [];
                for j = 1:size(refs, "*")
                    o = refs(j);
                    names($ + 1) = o.name;
                end
                parts($ + 1) = strcat(names, ",");
                if parts($) == [] then
                    parts($) = "";
                end
            end
            say("rest " + key, strcat(parts, "|"));
        end
    catch
        say("error " + key, words());
    end
endfunction

function labels(f, key, node)
    if ~asks(key) then
        return
    end
    try
        say("through", "h5readattr");
        v = h5readattr(f, node, "DIMENSION_LABELS");
        // A NULL label comes back as "", as an empty one would.
        say("rest " + key, strcat("<" + v + ">", ""));
    catch
        say("error " + key, words());
    end
endfunction

function structure_text(f, node)
    key = "StructMetadata.0";
    if ~asks(key) then
        return
    end
    try
        say("through", "h5read");
        v = h5read(f, node);
        say("rest " + key, stripblanks(strsubst(strcat(v, " "), "/\s+/", " ", "r")));
    catch
        say("error " + key, words());
    end
endfunction

say("protocol", "1");
release = getversion("scilab");
say("version", "Scilab " + strcat(string(release(1:3)), "."));
say("order", "fastest-first");

// sciargs() holds Scilab's own options too: ours come after -args.
args = sciargs();
first = find(args == "-args");
args = args(first + 1:$);
global skips
skips = [];
for i = 2:2:size(args, "*") - 1
    if args(i) == "--skip" then
        skips($ + 1) = args(i + 1);
    end
end

try
    say("through", "h5open");
    f = h5open(args(1), "r");
catch
    say("error open", words());
    exit(1);
end
say("opened", "yes");

space = " ";
if getenv("TAVRO_GROUP_NAMES", "") == "no-spaces" then
    space = "_";
end
swath = "/HDFEOS/SWATHS/TAVRO";
geo = swath + "/Geolocation" + space + "Fields";
data = swath + "/Data" + space + "Fields";
info = "/HDFEOS" + space + "INFORMATION";

field(f, "Time", geo + "/Time", 1);
field(f, "Pressure", geo + "/Pressure", 1);
field(f, "PressureGrid", data + "/PressureGrid", 1);
field(f, "TestMatrix", data + "/TestMatrix", 1);
field(f, "AvkMatrix", data + "/AvkMatrix", 1000);
for name = ["nPrs", "nTime"]
    scale(f, name, swath + "/" + name);
    attribute(f, name + " CLASS", swath + "/" + name, "CLASS");
    attribute(f, name + " NAME", swath + "/" + name, "NAME");
    attribute(f, name + " REFERENCE_LIST", swath + "/" + name, "REFERENCE_LIST");
end
attribute(f, "HDFEOSVersion", info, "HDFEOSVersion");
structure_text(f, info + "/StructMetadata.0");
// The variable-length attributes last: a read of them may end the process.
attribute(f, "Time DIMENSION_LIST", geo + "/Time", "DIMENSION_LIST");
attribute(f, "Pressure DIMENSION_LIST", geo + "/Pressure", "DIMENSION_LIST");
attribute(f, "PressureGrid DIMENSION_LIST", data + "/PressureGrid", "DIMENSION_LIST");
attribute(f, "AvkMatrix DIMENSION_LIST", data + "/AvkMatrix", "DIMENSION_LIST");
labels(f, "PressureGrid DIMENSION_LABELS", data + "/PressureGrid");
labels(f, "AvkMatrix DIMENSION_LABELS", data + "/AvkMatrix");
h5close(f);
