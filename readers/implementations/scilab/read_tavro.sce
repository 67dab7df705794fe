// Reads an HDF5 file through Scilab's HDF5 functions (h5open, h5read,
// h5readattr, h5close): it asks what the plan (as lines, in the file PLAN)
// lists, in its order, and prints what came back as KEY<TAB>VALUE lines,
// keyed by the plan's items: the version, "opened", per dataset its shape
// and sampled values, per item of the rest its value, or Scilab's own
// words ("error ITEM").
//
//   scilab-cli -nb -nwni -nocolor -nouserstartup -noatomsautoload -quit
//       -f read_tavro.sce -args FILE PLAN [--skip ITEM]...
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

function field(f, name, node, sample)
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
        // The plan's sample, per dimension start, stride and count, in
        // the file's order, slowest dimension first, as h5read's
        // selection is given (from 1).
        start = sample(1:3:$);
        stride = sample(2:3:$);
        count = sample(3:3:$);
        if or(start <> 0) | or(stride <> 1) | or(count <> double(inFile(:)')) then
            clear v
            say("through", "h5read (start, count, stride)");
            [d, v] = unpacked(h5read(f, node, start + 1, count, stride));
        end
        say("values " + name, numbers(v));
    catch
        say("error " + name, words());
    end
endfunction

function scale(f, key, node)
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

function attribute(f, key, node, name, form)
    if ~asks(key) then
        return
    end
    try
        say("through", "h5readattr");
        v = h5readattr(f, node, name);
        if typeof(v) <> "H5Object" then
            say("rest " + key, plain(v));
        elseif form == "references" then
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

function labels(f, key, node, name)
    if ~asks(key) then
        return
    end
    try
        say("through", "h5readattr");
        v = h5readattr(f, node, name);
        // A NULL label comes back as "", as an empty one would.
        say("rest " + key, strcat("<" + v + ">", ""));
    catch
        say("error " + key, words());
    end
endfunction

function text_value(f, key, node)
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

say("protocol", "2");
release = getversion("scilab");
say("version", "Scilab " + strcat(string(release(1:3)), "."));
say("order", "fastest-first");

// sciargs() holds Scilab's own options too: ours come after -args.
args = sciargs();
first = find(args == "-args");
args = args(first + 1:$);
global skips
skips = [];
for i = 3:2:size(args, "*") - 1
    if args(i) == "--skip" then
        skips($ + 1) = args(i + 1);
    end
end
plan = mgetl(args(2));
for i = 1:size(plan, "*")
    words_of = strsplit(plan(i), ascii(9));
    if words_of(1) == "skip" then
        skips($ + 1) = words_of(2);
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

// Each item in the plan's order: a dataset's sample, a dataset's value
// (as numbers or text), an attribute, as the plan writes it.
for i = 1:size(plan, "*")
    w = strsplit(plan(i), ascii(9));
    select w(1)
    case "dataset" then
        field(f, w(2), w(3), strtod(tokens(w(5), " "))');
    case "value" then
        if w(4) == "text" then
            text_value(f, w(2), w(3));
        else
            scale(f, w(2), w(3));
        end
    case "attribute" then
        if w(5) == "labels" then
            labels(f, w(2), w(3), w(4));
        else
            attribute(f, w(2), w(3), w(4), w(5));
        end
    end
end
h5close(f);
