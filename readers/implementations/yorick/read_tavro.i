/* Reads TAVRO.test.he5 through Yorick's hdf5 plugin (h5open, h5read,
 * h5aread) and prints what came back as "key<TAB>value" lines.
 *
 *   yorick -batch read_tavro.i FILE [--skip ITEM]...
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

func tavro_field(fd, name, node, step)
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
  /* the slowest dimension is yorick's last */
  if (step > 1) data = data(.., 1::step);
  tavro_say, "values " + name, tavro_numbers(data);
}

func tavro_scale(fd, name, node)
{
  item = name + " scale";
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

func tavro_attribute(fd, item, node, aname)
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
    if (strglob("*DIMENSION_LABELS", item)) {
      tavro_say, "rest " + item, tavro_join("<" + value(*) + ">", "");
    } else {
      tavro_say, "rest " + item, tavro_join(value(*) + "", "|");
    }
  } else {
    tavro_say, "rest " + item, tavro_numbers(value);
  }
}

func tavro_structure(fd, node)
{
  item = "StructMetadata.0";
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

func tavro_main(void)
{
  extern tavro_skips;
  args = get_argv();
  tavro_say, "protocol", "1";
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

  sp = (get_env("TAVRO_GROUP_NAMES") == "no-spaces") ? "_" : " ";
  swath = "/HDFEOS/SWATHS/TAVRO";
  geo = swath + "/Geolocation" + sp + "Fields";
  dat = swath + "/Data" + sp + "Fields";
  info = "/HDFEOS" + sp + "INFORMATION";

  tavro_say, "through", "h5open";
  fd = tavro_open(path);
  if (is_void(fd)) return;
  tavro_say, "opened", "yes";

  tavro_field, fd, "Time", geo + "/Time", 1;
  tavro_field, fd, "Pressure", geo + "/Pressure", 1;
  tavro_field, fd, "PressureGrid", dat + "/PressureGrid", 1;
  tavro_field, fd, "TestMatrix", dat + "/TestMatrix", 1;
  tavro_field, fd, "AvkMatrix", dat + "/AvkMatrix", 1000;

  tavro_scale, fd, "nPrs", swath + "/nPrs";
  tavro_scale, fd, "nTime", swath + "/nTime";
  scales = ["nPrs", "nTime"];
  for (i = 1; i <= 2; i++) {
    for (j = 1; j <= 3; j++) {
      aname = ["CLASS", "NAME", "REFERENCE_LIST"](j);
      tavro_attribute, fd, scales(i) + " " + aname, swath + "/" + scales(i), aname;
    }
  }
  tavro_attribute, fd, "Time DIMENSION_LIST", geo + "/Time", "DIMENSION_LIST";
  tavro_attribute, fd, "Pressure DIMENSION_LIST", geo + "/Pressure", "DIMENSION_LIST";
  tavro_attribute, fd, "PressureGrid DIMENSION_LIST", dat + "/PressureGrid", "DIMENSION_LIST";
  tavro_attribute, fd, "AvkMatrix DIMENSION_LIST", dat + "/AvkMatrix", "DIMENSION_LIST";
  tavro_attribute, fd, "HDFEOSVersion", info, "HDFEOSVersion";
  tavro_structure, fd, info + "/StructMetadata.0";
  /* last: variable-length strings with NULL entries */
  tavro_attribute, fd, "PressureGrid DIMENSION_LABELS", dat + "/PressureGrid", "DIMENSION_LABELS";
  tavro_attribute, fd, "AvkMatrix DIMENSION_LABELS", dat + "/AvkMatrix", "DIMENSION_LABELS";
  tavro_close, fd;
}

tavro_main;
quit;
