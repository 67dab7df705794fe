// Reads a file by URL through HDF5's Java binding, hdf.hdf5lib.H5, with
// HDF5's read-only S3 driver (H5Pset_fapl_ros3), which reads any HTTP
// server's byte ranges, as HDFView opens a URL. One question a run:
//
//   java ReadOverHttp URL list           every object's path, one a line
//   java ReadOverHttp URL PATH STEP      a field's values, whole (STEP -1)
//                                        or one time step of it
//
// A field of more than 100 values is summed up: "N values, unique: V...".

import hdf.hdf5lib.H5;
import hdf.hdf5lib.HDF5Constants;
import hdf.hdf5lib.structs.H5FD_ros3_fapl_t;
import java.util.TreeSet;
import java.util.function.IntToDoubleFunction;

public class ReadOverHttp {
  static long file;

  static void list(String group) throws Exception {
    long id = H5.H5Gopen(file, group, HDF5Constants.H5P_DEFAULT);
    long links = H5.H5Gget_info(id).nlinks;
    H5.H5Gclose(id);
    for (long i = 0; i < links; ++i) {
      String name = H5.H5Lget_name_by_idx(
          file, group, HDF5Constants.H5_INDEX_NAME, HDF5Constants.H5_ITER_INC, i, HDF5Constants.H5P_DEFAULT);
      String path = (group.equals("/") ? "" : group) + "/" + name;
      System.out.println(path);
      long object = H5.H5Oopen(file, path, HDF5Constants.H5P_DEFAULT);
      boolean isGroup = H5.H5Iget_type(object) == HDF5Constants.H5I_GROUP;
      H5.H5Oclose(object);
      if (isGroup)
        list(path);
    }
  }

  static void read(String path, long step) throws Exception {
    long dataset = H5.H5Dopen(file, path, HDF5Constants.H5P_DEFAULT);
    long space = H5.H5Dget_space(dataset);
    int rank = H5.H5Sget_simple_extent_ndims(space);
    long[] dims = new long[rank];
    H5.H5Sget_simple_extent_dims(space, dims, null);
    long memory = HDF5Constants.H5S_ALL;
    long[] count = dims.clone();
    if (step >= 0) {
      long[] start = new long[rank];
      start[0] = step;
      count[0] = 1;
      H5.H5Sselect_hyperslab(space, HDF5Constants.H5S_SELECT_SET, start, null, count, null);
      memory = H5.H5Screate_simple(rank, count, null);
    }
    long n = 1;
    for (long c : count) n *= c;
    // Read in the field's own width: AvkMatrix whole as doubles would
    // take twice the memory for nothing.
    long type = H5.H5Dget_type(dataset);
    boolean single = H5.H5Tget_size(type) == 4;
    H5.H5Tclose(type);
    long selected = step >= 0 ? space : HDF5Constants.H5S_ALL;
    IntToDoubleFunction value;
    if (single) {
      float[] read = new float[(int) n];
      H5.H5Dread(dataset, HDF5Constants.H5T_NATIVE_FLOAT, memory, selected, HDF5Constants.H5P_DEFAULT, read);
      value = i -> read[i];
    } else {
      double[] read = new double[(int) n];
      H5.H5Dread(dataset, HDF5Constants.H5T_NATIVE_DOUBLE, memory, selected, HDF5Constants.H5P_DEFAULT, read);
      value = i -> read[i];
    }
    if (step >= 0)
      H5.H5Sclose(memory);
    H5.H5Sclose(space);
    H5.H5Dclose(dataset);
    StringBuilder out = new StringBuilder();
    if (n > 100) {
      TreeSet<Double> unique = new TreeSet<>();
      for (int i = 0; i < n; ++i) unique.add(value.applyAsDouble(i));
      out.append(n).append(" values, unique:");
      for (double v : unique) out.append(' ').append(v);
    } else {
      for (int i = 0; i < n; ++i) out.append(i > 0 ? "," : "").append(value.applyAsDouble(i));
    }
    System.out.println(out);
  }

  // The binding's own words, on one line of its own: the JVM and slf4j
  // say more on standard error around them.
  public static void main(String[] args) {
    try {
      ask(args);
    } catch (Throwable error) {
      System.err.println("ReadOverHttp: " + error);
      System.exit(1);
    }
  }

  static void ask(String[] args) throws Exception {
    long access = H5.H5Pcreate(HDF5Constants.H5P_FILE_ACCESS);
    // No credentials: a public URL, read unsigned.
    H5.H5Pset_fapl_ros3(access, new H5FD_ros3_fapl_t());
    file = H5.H5Fopen(args[0], HDF5Constants.H5F_ACC_RDONLY, access);
    if (args[1].equals("list")) {
      list("/");
    } else {
      read(args[1], Long.parseLong(args[2]));
    }
    H5.H5Fclose(file);
    H5.H5Pclose(access);
  }
}
