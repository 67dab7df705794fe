/* Reads an HDF5 file through Yorick's hdf5 plugin (h5open, h5read,
 * h5aread): it asks what the plan on standard input (as lines) lists, in
 * its order, and prints what came back as "key<TAB>value" lines, keyed by
 * the plan's items.
 *
 *   yorick -batch read_tavro.i FILE [--skip ITEM]... < PLAN
 *
 * Yorick keeps arrays fastest dimension first, so shapes are printed as
 * dimsof gives them, after an "order" line; values go out in memory order,
 * which is the file's.
 *
 * In batch mode an uncaught error ends yorick, so each item's read sits
 * behind its own catch(-1); a segfault in the plugin (its string reads
 * of fixed-length text) comes back there as yorick's SIGSEGV error.
 * Should one still end the process, the "asking" line before it names
 * the item to --skip on the next run.
 */

require, "hdf5.i";

func tavro_text(value)
/* one line of text: tabs and line ends become blanks */
{
  if (is_void(value) || !strlen(value)) return "";
  c = strchar(value);
  bad = where(c == '\t' | c == '\n' | c == '\r');
  if (numberof(bad)) c(bad) = ' ';
  return strchar(c);
}

func tavro_say(key, value)
{
  /* write to the terminal stream, which yorick flushes line by line */
  write, format="%s\t%s\n", key, tavro_text(value);
}

func tavro_join(words, sep)
{
  if (!numberof(words)) return "";
  if (numberof(words) == 1) return words(1);
  return (words(1:-1) + sep)(sum) + words(0);
}

func tavro_numbers(x)
{
  return tavro_join(swrite(format="%.17g", double(x(*))), " ");
}

func tavro_squeeze(value)
/* each run of white space as one blank */
{
  if (is_void(value) || !strlen(value)) return "";
  c = strchar(value)(1:-1);
  blank = (c == ' ' | c == '\t' | c == '\n' | c == '\r' | c == '\f' |
           c == '\v');
  if (numberof(c) > 1) c = c(where(!blank | !_(0, blank(1:-1))));
  blank = where(c == '\t' | c == '\n' | c == '\r' | c == '\f' | c == '\v');
  if (numberof(blank)) c(blank) = ' ';
  return strchar(c);
}

func tavro_asks(item)
{
  extern tavro_skips;
  if (numberof(tavro_skips) && anyof(tavro_skips == item)) return 0;
  tavro_say, "asking", item;
  return 1;
}

func tavro_pick(data, k, start, stride, count)
/* DATA's steps START, START+STRIDE, ... (COUNT of them, from 0) along
   its dimension K, fastest first: the plugin reads no hyperslab */
{
  d = dimsof(data);
  n = d(1);
  before = 1;
  for (i = 1; i < k; i++) before *= d(i + 1);
  after = 1;
  for (i = k + 1; i <= n; i++) after *= d(i + 1);
  cube = array(structof(data), before, d(k + 1), after);
  cube(*) = data(*);
  cube = cube(, start + 1 :: stride, );
  cube = cube(, 1:count, );
  shape = d;
  shape(k + 1) = count;
  picked = array(structof(data), shape);
  picked(*) = cube(*);
  return picked;
}

func tavro_field(fd, name, node, shape, sample)
{
  if (!tavro_asks(name)) return;
  tavro_say, "through", "h5read";
  if (catch(-1)) {
    tavro_say, "error " + name, catch_message;
    return;
  }
  data = h5read(fd, node);
  if (is_void(data)) {
    /* h5read gives nil when it cannot open the dataset */
    tavro_say, "error " + name, "h5read returned [] (nil)";
    return;
  }
  d = dimsof(data);
  tavro_say, "shape " + name, (d(1) ? tavro_numbers(d(2:)) : "");
  /* the plan's sample, slowest dimension first, which is yorick's last */
  rank = numberof(shape);
  for (i = 1; i <= rank; i++) {
    start = sample(3 * i - 2);
    stride = sample(3 * i - 1);
    count = sample(3 * i);
    if (start != 0 || stride != 1 || count != shape(i))
      data = tavro_pick(data, rank - i + 1, start, stride, count);
  }
  tavro_say, "values " + name, tavro_numbers(data);
}

func tavro_scale(fd, item, node)
{
  if (!tavro_asks(item)) return;
  tavro_say, "through", "h5read";
  if (catch(-1)) {
    tavro_say, "error " + item, catch_message;
    return;
  }
  data = h5read(fd, node);
  if (is_void(data)) {
    tavro_say, "error " + item, "h5read returned [] (nil)";
    return;
  }
  tavro_say, "rest " + item, tavro_numbers(data);
}

func tavro_attribute(fd, item, node, aname, form)
{
  if (!tavro_asks(item)) return;
  tavro_say, "through", "h5aread";
  if (catch(-1)) {
    tavro_say, "error " + item, catch_message;
    return;
  }
  value = h5aread(fd, node, aname);
  if (is_void(value)) {
    tavro_say, "error " + item, "h5aread returned [] (nil)";
  } else if (structof(value) == string) {
    /* a nil string (a NULL entry) prints as empty */
    if (form == "labels") {
      tavro_say, "rest " + item, tavro_join("<" + value(*) + ">", "");
    } else {
      tavro_say, "rest " + item, tavro_join(value(*) + "", "|");
    }
  } else {
    tavro_say, "rest " + item, tavro_numbers(value);
  }
}

func tavro_string(fd, item, node)
{
  if (!tavro_asks(item)) return;
  tavro_say, "through", "h5read";
  if (catch(-1)) {
    tavro_say, "error " + item, catch_message;
    return;
  }
  value = h5read(fd, node);
  if (is_void(value)) {
    tavro_say, "error " + item, "h5read returned [] (nil)";
  } else if (structof(value) == string) {
    tavro_say, "rest " + item, tavro_squeeze(tavro_join(value(*) + "", " "));
  } else {
    tavro_say, "rest " + item, tavro_numbers(value);
  }
}

func tavro_open(path)
{
  if (catch(-1)) {
    tavro_say, "error open", catch_message;
    return [];
  }
  return h5open(path, "r");
}

func tavro_close(fd)
{
  if (catch(-1)) return;
  h5close, fd;
}

func tavro_words(line)
/* the words of a plan's line, parted by tabs (none is empty) */
{
  words = [];
  while (line) {
    part = strtok(line, "\t");
    if (part(1)) grow, words, part(1);
    line = part(2);
  }
  return words;
}

func tavro_main(void)
{
  extern tavro_skips;
  args = get_argv();
  tavro_say, "protocol", "2";
  lib = h5version();
  tavro_say, "version", swrite(format="yorick-hdf5 %s (yorick %s, libhdf5 %d.%d.%d)",
                               HDF5_VERSION, Y_VERSION, lib(1), lib(2), lib(3));
  tavro_say, "order", "fastest-first";
  if (numberof(args) < 2) {
    tavro_say, "error open", "no file named on the command line";
    return;
  }
  path = args(2);
  tavro_skips = [];
  for (i = 3; i < numberof(args); i++) {
    if (args(i) == "--skip") grow, tavro_skips, args(++i);
  }
  plan = [];
  f = open("/dev/stdin", "r");
  /* rdline gives "" past the end of a pipe: the plan has no empty line */
  while (strlen((line = rdline(f)))) {
    grow, plan, line;
    w = tavro_words(line);
    if (w(1) == "skip") grow, tavro_skips, w(2);
  }
  close, f;

  tavro_say, "through", "h5open";
  fd = tavro_open(path);
  if (is_void(fd)) return;
  tavro_say, "opened", "yes";

  /* each item in the plan's order, as its line says to read it */
  for (i = 1; i <= numberof(plan); i++) {
    w = tavro_words(plan(i));
    if (w(1) == "dataset") {
      /* as many numbers as the words parted by single blanks */
      shape = array(0, numberof(where(strchar(w(4)) == ' ')) + 1);
      sread, w(4), shape;
      sample = array(0, 3 * numberof(shape));
      sread, w(5), sample;
      tavro_field, fd, w(2), w(3), shape, sample;
    } else if (w(1) == "value") {
      if (w(4) == "text") tavro_string, fd, w(2), w(3);
      else tavro_scale, fd, w(2), w(3);
    } else if (w(1) == "attribute") {
      tavro_attribute, fd, w(2), w(3), w(4), w(5);
    }
  }
  tavro_close, fd;
}

tavro_main;
quit;
