# rhdf5 over HTTP: the listing, or a field's values (whole, or one time
# step), as  Rscript read_over_http.R URL list|PATH [STEP]
suppressPackageStartupMessages(library(rhdf5))
args <- commandArgs(trailingOnly = TRUE)
url <- args[1]
what <- args[2]
if (what == "list") {
  cat(h5ls(url, s3 = TRUE)$name, sep = "\n")
} else {
  step <- as.integer(args[3])
  # R keeps arrays fastest dimension first: the time step is the last index.
  x <- if (step >= 0) h5read(url, what, index = list(NULL, NULL, step + 1), s3 = TRUE) else h5read(url, what, s3 = TRUE)
  x <- as.vector(x)
  if (length(x) > 100) cat(length(x), "values, unique:", format(unique(x), digits = 10), "\n") else
    cat(format(x, digits = 10), sep = ",")
}
