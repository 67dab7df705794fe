% Octave's load, told what to ask: the plan (JSON) on standard input, the
% protocol's lines (version 2) on standard output. load reads the whole
% file into a structure, groups as nested structures; what the plan asks
% is then looked up there.
%
%   octave-cli --no-gui --no-window-system --norc --quiet read.m FILE [--skip ITEM]... < PLAN
%
% Octave keeps arrays column-major, with at least two dimensions: a size
% is turned back, and a 1-D dataset's extra dimension of 1 dropped.
1;  % a script file, not a function file

function say(key, value)
  if ischar(value)
    text = value;
  else
    text = sprintf("%.10g ", value);
  end
  printf("%s\t%s\n", key, text);
end

% Where load puts the object at PATH: each name with its spaces and dots
% turned into underscores.
function x = object(s, path)
  x = s;
  for part = strsplit(path(2:end), "/")
    x = x.(regexprep(part{1}, "[^A-Za-z0-9_]", "_"));
  end
end

% A list of the plan's as jsondecode gives it, a struct array or a cell
% array, as a cell array.
function c = entries(x)
  if isstruct(x)
    c = num2cell(x);
  elseif iscell(x)
    c = x;
  else
    c = {};
  end
end

% The dataset's sample: START STRIDE COUNT per dimension, slowest first,
% cut where the dimension ends.
function v = sampled(x, sample)
  n = rows(sample);
  last = @(i, size) min(sample(i, 1) + sample(i, 2) * (sample(i, 3) - 1) + 1, size);
  if n == 1
    v = x(sample(1) + 1 : sample(2) : last(1, numel(x)));
    return;
  end
  index = repmat({":"}, 1, ndims(x));
  for i = 1:n
    index{n - i + 1} = sample(i, 1) + 1 : sample(i, 2) : last(i, size(x, n - i + 1));
  end
  v = x(index{:});
end

% What Octave says to MATLAB's call for an attribute, run as a user would
% try it, and whether it answered.
function [said, answered] = attribute_call(call)
  [status, out] = system(sprintf("octave-cli --no-gui --no-window-system --norc --quiet --eval '%s' 2>&1", call));
  answered = status == 0 && ! isempty(strtrim(out));
  lines = strtrim(strsplit(out, "\n"));
  said = strjoin(lines(! cellfun(@isempty, strfind(lines, "h5readatt"))), " ");
end

args = argv();
path = args{1};
plan = jsondecode(fileread("/dev/stdin"));
skip = [entries(plan.skip); args(find(strcmp(args(1:end - 1), "--skip")) + 1)];
datasets = entries(plan.datasets);
rest = entries(plan.rest);
order = entries(plan.order);

say("protocol", "2");
say("version", OCTAVE_VERSION);
say("asking", "load");
s = load(path);
say("opened", "yes");

% load brings datasets only; an attribute is MATLAB's h5readatt, where
% Octave has it.
attributes = rest(cellfun(@(r) isfield(r, "attribute") && ! any(strcmp(skip, r.item)), rest));
readatt = false;
if ! isempty(attributes)
  first = attributes{1};
  call = sprintf('h5readatt("%s", "%s", "%s")', path, first.object, first.attribute);
  [said, readatt] = attribute_call(call);
  if ! readatt
    items = cellfun(@(r) r.item, attributes, "UniformOutput", false);
    printf("cannot %s\t%s\t%s\n", strjoin(items, ", "), ["octave-cli --eval '" call "'"], said);
  end
end

for k = 1:numel(order)
  item = order{k};
  if any(strcmp(skip, item))
    continue;
  end
  d = datasets(cellfun(@(e) strcmp(e.item, item), datasets));
  r = rest(cellfun(@(e) strcmp(e.item, item), rest));
  if isempty(d) && isfield(r{1}, "attribute") && ! readatt
    continue;
  end
  say("asking", item);
  try
    if ! isempty(d)
      x = object(s, d{1}.path);
      n = fliplr(size(x));
      if numel(n) == 2 && n(2) == 1, n = n(1); end
      say(["shape " item], n);
      v = sampled(x, d{1}.sample);
      say(["values " item], v(:)');
    elseif isfield(r{1}, "attribute")
      v = h5readatt(path, r{1}.object, r{1}.attribute);
      say(["rest " item], v(:)');
    else
      x = object(s, r{1}.dataset);
      if strcmp(r{1}.as, "text")
        say(["rest " item], regexprep(x(:)', '\s+', " "));
      else
        say(["rest " item], x(:)');
      end
    end
  catch e
    say(["error " item], e.message);
  end
end
