// Reads an HDF5 file through HDF5's Java binding, hdf.hdf5lib.H5, as
// HDFView does, and prints what it read as "key<TAB>value" lines: the
// version, "opened", per dataset its shape and sampled values, and per item
// of the rest of the file what the binding returned, or its own words
// ("error ITEM<TAB>...") where it failed. It asks what the plan on standard
// input lists, in the plan's line form, in its order.
//
//   java ReadTavro FILE [--skip ITEM]... < PLAN
//
// ITEM: one not to ask, since asking it ended the process before.

import hdf.hdf5lib.H5;
import hdf.hdf5lib.HDF5Constants;
import java.io.BufferedReader;
import java.io.ByteArrayOutputStream;
import java.io.FilterOutputStream;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.PrintStream;
import java.lang.reflect.Method;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

public class ReadTavro {
  interface Read {
    String get() throws Exception;
  }

  static void say(String key, String value) {
    System.out.println(key + "\t" + value.replace("\n", " ").replace("\t", " "));
    System.out.flush();
  }

  static final Set<String> SKIP = new HashSet<>();

  // What is asked, and through which call, goes out first: should the
  // binding crash the process, the last such lines name the item and call.
  static boolean asking(String key, String call) {
    if (SKIP.contains(key))
      return false;
    say("asking", key);
    say("through", call);
    return true;
  }

  static void attempt(String key, String call, Read read) {
    if (!asking(key, call))
      return;
    try {
      say("rest " + key, read.get());
    } catch (Throwable error) {
      say("error " + key, error.toString());
    }
  }

  static String join(List<String> words, String separator) {
    return String.join(separator, words);
  }

  static long file;

  // A dataset's values: the plan's sample of them (START STRIDE COUNT per
  // dimension, slowest first), or, with none, all of them.
  static String shapeAndValues(String node, long[] sample, String field) throws Exception {
    long dataset = H5.H5Dopen(file, node, HDF5Constants.H5P_DEFAULT);
    long space = H5.H5Dget_space(dataset);
    int rank = H5.H5Sget_simple_extent_ndims(space);
    long[] dims = new long[rank];
    H5.H5Sget_simple_extent_dims(space, dims, null);
    List<String> shape = new ArrayList<>();
    for (long d : dims) shape.add(Long.toString(d));
    if (field != null)
      say("shape " + field, join(shape, " "));
    long[] start = new long[rank];
    long[] stride = new long[rank];
    long[] count = dims.clone();
    java.util.Arrays.fill(stride, 1);
    for (int d = 0; sample != null && d < rank && 3 * d + 2 < sample.length; ++d) {
      start[d] = sample[3 * d];
      stride[d] = sample[3 * d + 1];
      count[d] = sample[3 * d + 2];
    }
    long n = 1;
    for (long c : count) n *= c;
    H5.H5Sselect_hyperslab(space, HDF5Constants.H5S_SELECT_SET, start, stride, count, null);
    long memory = H5.H5Screate_simple(rank, count, null);
    double[] values = new double[(int) n];
    H5.H5Dread(dataset, HDF5Constants.H5T_NATIVE_DOUBLE, memory, space, HDF5Constants.H5P_DEFAULT, values);
    H5.H5Sclose(memory);
    H5.H5Sclose(space);
    H5.H5Dclose(dataset);
    List<String> words = new ArrayList<>();
    for (double v : values) words.add(Double.toString(v));
    return join(words, " ");
  }

  static long openAttribute(String node, String name) throws Exception {
    return H5.H5Aopen_by_name(file, node, name, HDF5Constants.H5P_DEFAULT, HDF5Constants.H5P_DEFAULT);
  }

  static long points(long attribute) throws Exception {
    long space = H5.H5Aget_space(attribute);
    long n = H5.H5Sget_simple_extent_npoints(space);
    H5.H5Sclose(space);
    return n;
  }

  // Fixed or variable-length strings, each as <text>.
  static String strings(String node, String name) throws Exception {
    long attribute = openAttribute(node, name);
    long type = H5.H5Aget_type(attribute);
    int n = (int) points(attribute);
    List<String> words = new ArrayList<>();
    if (H5.H5Tis_variable_str(type)) {
      String[] text = new String[n];
      // The call for variable-length strings that each release's binding
      // has natively: 1.10's lacks the newer one.
      try {
        H5.H5Aread_VLStrings(attribute, type, text);
      } catch (UnsatisfiedLinkError older) {
        H5.H5AreadVL(attribute, type, text);
      }
      for (String t : text) words.add("<" + (t == null ? "" : t) + ">");
    } else {
      int size = (int) H5.H5Tget_size(type);
      byte[] bytes = new byte[size * n];
      H5.H5Aread(attribute, type, bytes);
      for (int i = 0; i < n; ++i) {
        String t = new String(bytes, i * size, size, "US-ASCII");
        int nul = t.indexOf('\0');
        words.add("<" + (nul >= 0 ? t.substring(0, nul) : t) + ">");
      }
    }
    H5.H5Tclose(type);
    H5.H5Aclose(attribute);
    return join(words, "");
  }

  static String text(String node, String name) throws Exception {
    String all = strings(node, name);
    return all.substring(1, all.length() - 1);
  }

  // The path an object reference points at, as HDFView names it.
  static String nameOf(byte[] reference) throws Exception {
    String[] name = new String[1];
    H5.H5Rget_name(file, HDF5Constants.H5R_OBJECT, reference, name, 1024);
    return name[0];
  }

  // REFERENCE_LIST: a compound of an object reference and a dimension.
  static String referenceList(String node, String name) throws Exception {
    long attribute = openAttribute(node, name);
    long type = H5.H5Aget_type(attribute);
    int n = (int) points(attribute);
    int size = (int) H5.H5Tget_size(type);
    byte[] bytes = new byte[size * n];
    H5.H5Aread(attribute, type, bytes);
    int members = H5.H5Tget_nmembers(type);
    List<String> entries = new ArrayList<>();
    for (int i = 0; i < n; ++i) {
      String path = "?";
      long dimension = -1;
      for (int m = 0; m < members; ++m) {
        long offset = H5.H5Tget_member_offset(type, m);
        long member = H5.H5Tget_member_type(type, m);
        int memberSize = (int) H5.H5Tget_size(member);
        int at = i * size + (int) offset;
        if (H5.H5Tget_class(member) == HDF5Constants.H5T_REFERENCE) {
          byte[] reference = java.util.Arrays.copyOfRange(bytes, at, at + memberSize);
          path = nameOf(reference);
        } else {
          ByteBuffer buffer = ByteBuffer.wrap(bytes, at, memberSize).order(ByteOrder.nativeOrder());
          dimension = memberSize == 8 ? buffer.getLong() : buffer.getInt();
        }
        H5.H5Tclose(member);
      }
      entries.add(path + "=" + dimension);
    }
    H5.H5Tclose(type);
    H5.H5Aclose(attribute);
    return join(entries, "|");
  }

  // A call that not every release's binding has, by name: the program
  // builds against each release's jar.
  static Object call(String name, Class<?>[] types, Object... args) throws Exception {
    Method method;
    try {
      method = H5.class.getMethod(name, types);
    } catch (NoSuchMethodException missing) {
      throw new UnsupportedOperationException("this binding has no H5." + name);
    }
    try {
      return method.invoke(null, args);
    } catch (java.lang.reflect.InvocationTargetException error) {
      if (error.getCause() instanceof Exception)
        throw(Exception) error.getCause();
      throw error;
    }
  }

  // The path of the object at an address, as the binding's user follows
  // one: H5Oopen_by_addr, then H5Iget_name.
  static String nameAt(long address) throws Exception {
    long object = (Long) call("H5Oopen_by_addr", new Class<?>[] {long.class, long.class}, file, address);
    try {
      return (String) call("H5Iget_name", new Class<?>[] {long.class}, object);
    } finally {
      H5.H5Oclose(object);
    }
  }

  // Debian 12's binding gives a list of references as text, each reference
  // as FILENO-ADDRESS, as h5ls -v prints an object's location: "(1-43544)".
  static final Pattern ADDRESS = Pattern.compile("(\\d+)-(\\d+)");

  static List<String> namesIn(String text) throws Exception {
    List<String> names = new ArrayList<>();
    Matcher found = ADDRESS.matcher(text);
    while (found.find()) names.add(nameAt(Long.parseLong(found.group(2))));
    if (names.isEmpty() && !text.matches("\\(\\s*\\)"))
      names.add(text); // not a list of references: kept as it came
    return names;
  }

  // DIMENSION_LIST: per dimension, a variable-length list of references.
  static String dimensionList(String node, String name) throws Exception {
    long attribute = openAttribute(node, name);
    long type = H5.H5Aget_type(attribute);
    int n = (int) points(attribute);
    Object[] lists = new Object[n];
    H5.H5AreadVL(attribute, type, lists);
    List<String> dimensions = new ArrayList<>();
    for (Object list : lists) {
      List<String> names = new ArrayList<>();
      if (list instanceof List) {
        for (Object reference : (List<?>) list) {
          if (reference instanceof byte[])
            names.add(nameOf((byte[]) reference));
          else
            names.addAll(namesIn(reference.toString()));
        }
      } else if (list != null) {
        names.addAll(namesIn(list.toString()));
      }
      dimensions.add(join(names, ","));
    }
    H5.H5Tclose(type);
    H5.H5Aclose(attribute);
    return join(dimensions, "|");
  }

  // An attribute of numbers, as doubles.
  static String numbers(String node, String name) throws Exception {
    long attribute = openAttribute(node, name);
    double[] values = new double[(int) points(attribute)];
    H5.H5Aread(attribute, HDF5Constants.H5T_NATIVE_DOUBLE, values);
    H5.H5Aclose(attribute);
    List<String> words = new ArrayList<>();
    for (double v : values) words.add(Double.toString(v));
    return join(words, " ");
  }

  // A dataset of one fixed-length string (the swath library's structure
  // text), each run of white space as one blank.
  static String structureText(String path) throws Exception {
    long dataset = H5.H5Dopen(file, path, HDF5Constants.H5P_DEFAULT);
    long type = H5.H5Dget_type(dataset);
    byte[] bytes = new byte[(int) H5.H5Tget_size(type)];
    H5.H5Dread(dataset, type, HDF5Constants.H5S_ALL, HDF5Constants.H5S_ALL, HDF5Constants.H5P_DEFAULT, bytes);
    H5.H5Tclose(type);
    H5.H5Dclose(dataset);
    String text = new String(bytes, "US-ASCII");
    int nul = text.indexOf('\0');
    return (nul >= 0 ? text.substring(0, nul) : text).trim().replaceAll("\\s+", " ");
  }

  // slf4j's word that it logs nowhere is not the binding's: its lines are
  // left out of standard error, whose other words are the binding's own.
  static PrintStream withoutSlf4j(PrintStream err) {
    return new PrintStream(new FilterOutputStream(err) {
      final ByteArrayOutputStream line = new ByteArrayOutputStream();

      @Override
      public void write(int b) throws IOException {
        line.write(b);
        if (b == '\n')
          flush();
      }

      @Override
      public void flush() throws IOException {
        if (!line.toString("UTF-8").startsWith("SLF4J:"))
          line.writeTo(out);
        line.reset();
        out.flush();
      }
    }, true);
  }

  public static void main(String[] args) throws Exception {
    System.setErr(withoutSlf4j(System.err));
    for (int i = 1; i < args.length; ++i) {
      if (args[i].equals("--skip") && i + 1 < args.length)
        SKIP.add(args[++i]);
    }
    // The plan, one entry a line, tab between words.
    List<String[]> plan = new ArrayList<>();
    BufferedReader in = new BufferedReader(new InputStreamReader(System.in, "UTF-8"));
    for (String line; (line = in.readLine()) != null;) {
      String[] words = line.split("\t", -1);
      if (words[0].equals("skip"))
        SKIP.add(words[1]);
      else if (words[0].equals("dataset") || words[0].equals("value") || words[0].equals("attribute"))
        plan.add(words);
    }
    say("protocol", "2");
    int[] version = new int[3];
    H5.H5get_libversion(version);
    say("version", version[0] + "." + version[1] + "." + version[2]);
    file = H5.H5Fopen(args[0], HDF5Constants.H5F_ACC_RDONLY, HDF5Constants.H5P_DEFAULT);
    say("opened", "yes");
    for (String[] entry : plan) {
      final String item = entry[1];
      final String node = entry[2];
      if (entry[0].equals("dataset")) {
        String[] numbers = entry[4].trim().split(" +");
        final long[] sample = new long[numbers.length];
        for (int n = 0; n < numbers.length; ++n) sample[n] = Long.parseLong(numbers[n]);
        if (!asking(item, "H5Dread"))
          continue;
        try {
          say("values " + item, shapeAndValues(node, sample, item));
        } catch (Throwable error) {
          say("error " + item, error.toString());
        }
      } else if (entry[0].equals("value")) {
        if (entry[3].equals("text"))
          attempt(item, "H5Dread", () -> structureText(node));
        else
          attempt(item, "H5Dread", () -> shapeAndValues(node, null, null));
      } else {
        final String name = entry[3];
        switch (entry[4]) {
          case "references": attempt(item, "H5Aread and H5Rget_name", () -> referenceList(node, name)); break;
          case "dimension list": attempt(item, "H5AreadVL", () -> dimensionList(node, name)); break;
          case "labels": attempt(item, "H5Aread_VLStrings", () -> strings(node, name)); break;
          case "text": attempt(item, "H5Aread", () -> text(node, name)); break;
          default: attempt(item, "H5Aread", () -> numbers(node, name));
        }
      }
    }
    H5.H5Fclose(file);
  }
}
