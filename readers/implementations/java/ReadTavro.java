// Reads TAVRO.test.he5 through HDF5's Java binding, hdf.hdf5lib.H5, as
// HDFView does, and prints what it read as "key<TAB>value" lines: the
// version, "opened", per field its shape and sampled values, and per item
// of the rest of the file what the binding returned, or its own words
// ("error ITEM<TAB>...") where it failed.
//
//   java ReadTavro FILE STEP... [--skip ITEM]...
//
// STEP: the time-step stride per field; ITEM: one not to ask again, since
// asking it ended the process before.

import hdf.hdf5lib.H5;
import hdf.hdf5lib.HDF5Constants;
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
  static final String SWATH = "/HDFEOS/SWATHS/TAVRO";
  // The groups' names have spaces, but in a file readers-why renames.
  static final String SPACE = "no-spaces".equals(System.getenv("TAVRO_GROUP_NAMES")) ? "_" : " ";
  static final String GEO = SWATH + "/Geolocation" + SPACE + "Fields";
  static final String DATA = SWATH + "/Data" + SPACE + "Fields";
  static final String INFO = "/HDFEOS" + SPACE + "INFORMATION";
  static final String[][] FIELDS = {
      {"Time", GEO}, {"Pressure", GEO}, {"PressureGrid", DATA}, {"TestMatrix", DATA}, {"AvkMatrix", DATA}};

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

  static String shapeAndValues(String node, long step, String field) throws Exception {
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
    stride[0] = step;
    count[0] = (dims[0] + step - 1) / step;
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
  static String referenceList(String node) throws Exception {
    long attribute = openAttribute(node, "REFERENCE_LIST");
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
  static String dimensionList(String node) throws Exception {
    long attribute = openAttribute(node, "DIMENSION_LIST");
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

  static String structureText() throws Exception {
    long dataset = H5.H5Dopen(file, INFO + "/StructMetadata.0", HDF5Constants.H5P_DEFAULT);
    long type = H5.H5Dget_type(dataset);
    byte[] bytes = new byte[(int) H5.H5Tget_size(type)];
    H5.H5Dread(dataset, type, HDF5Constants.H5S_ALL, HDF5Constants.H5S_ALL, HDF5Constants.H5P_DEFAULT, bytes);
    H5.H5Tclose(type);
    H5.H5Dclose(dataset);
    String text = new String(bytes, "US-ASCII");
    int nul = text.indexOf('\0');
    return (nul >= 0 ? text.substring(0, nul) : text).trim().replaceAll("\\s+", " ");
  }

  public static void main(String[] args) throws Exception {
    List<Long> steps = new ArrayList<>();
    for (int i = 1; i < args.length; ++i) {
      if (args[i].equals("--skip"))
        SKIP.add(args[++i]);
      else
        steps.add(Long.parseLong(args[i]));
    }
    say("protocol", "1");
    int[] version = new int[3];
    H5.H5get_libversion(version);
    say("version", version[0] + "." + version[1] + "." + version[2]);
    file = H5.H5Fopen(args[0], HDF5Constants.H5F_ACC_RDONLY, HDF5Constants.H5P_DEFAULT);
    say("opened", "yes");
    for (int i = 0; i < FIELDS.length; ++i) {
      final String field = FIELDS[i][0];
      final String node = FIELDS[i][1] + "/" + field;
      final long step = steps.get(i);
      if (!asking(field, "H5Dread"))
        continue;
      try {
        say("values " + field, shapeAndValues(node, step, field));
      } catch (Throwable error) {
        say("error " + field, error.toString());
      }
    }
    for (String scale : new String[] {"nPrs", "nTime"}) {
      final String node = SWATH + "/" + scale;
      attempt(scale + " scale", "H5Dread", () -> shapeAndValues(node, 1, null));
      attempt(scale + " CLASS", "H5Aread", () -> text(node, "CLASS"));
      attempt(scale + " NAME", "H5Aread", () -> text(node, "NAME"));
      attempt(scale + " REFERENCE_LIST", "H5Aread and H5Rget_name", () -> referenceList(node));
    }
    attempt("HDFEOSVersion", "H5Aread", () -> text(INFO, "HDFEOSVersion"));
    attempt("StructMetadata.0", "H5Dread", ReadTavro::structureText);
    for (String field : new String[] {"PressureGrid", "AvkMatrix"})
      attempt(field + " DIMENSION_LABELS", "H5Aread_VLStrings", () -> strings(DATA + "/" + field, "DIMENSION_LABELS"));
    // Last, since reading a list of references can end the process.
    for (String[] field : FIELDS) {
      final String node = field[1] + "/" + field[0];
      if (!field[0].equals("TestMatrix"))
        attempt(field[0] + " DIMENSION_LIST", "H5AreadVL", () -> dimensionList(node));
    }
    H5.H5Fclose(file);
  }
}
