# R's hdf5r, told what to ask: the plan's lines on standard input, the
# protocol's lines (version 2) on standard output.
#
#   Rscript read.R FILE [--skip ITEM]... < PLAN
#
# R keeps arrays fastest dimension first, so hdf5r gives dimensions in the
# reverse of the file's order; they are turned back.
library(hdf5r)

say <- function(key, value, sep = " ") {
  cat(key, "\t", gsub("[[:space:]]+", " ", paste(value, collapse = sep)), "\n", sep = "")
  flush(stdout())
}

args <- commandArgs(trailingOnly = TRUE)
path <- args[1]
skip <- args[which(args[-length(args)] == "--skip") + 1]
stdin <- file("stdin")
plan <- strsplit(readLines(stdin), "\t", fixed = TRUE)
close(stdin)
skip <- c(skip, vapply(Filter(function(w) w[1] == "skip", plan), function(w) w[2], ""))
asks <- Filter(function(w) w[1] %in% c("dataset", "value", "attribute"), plan)

say("protocol", 2)
say("version", as.character(packageVersion("hdf5r")))
f <- tryCatch(H5File$new(path, mode = "r"), error = function(e) {
  say("error open", conditionMessage(e))
  quit(status = 0)
})
say("opened", "yes")

name_of <- function(ref) if (length(ref) == 0) character(0) else
  vapply(ref$dereference(obj = f), function(o) o$get_obj_name(), "")

# A dataset's sample: whole, or per dimension every STRIDE-th of COUNT
# values from START (the plan's, slowest first; R's indices fastest first).
sample_of <- function(d, sample) {
  dims <- matrix(as.numeric(strsplit(sample, " ")[[1]]), nrow = 3)
  if (all(dims[1, ] == 0 & dims[2, ] == 1 & dims[3, ] == rev(d$dims))) return(d$read())
  d$read(args = rev(lapply(seq_len(ncol(dims)), function(i)
    seq(dims[1, i] + 1, by = dims[2, i], length.out = dims[3, i]))))
}

# An item of the rest as the plan's form for it writes it.
written <- function(value, form) {
  switch(form,
    references = paste(paste(name_of(value$dataset), value$dimension, sep = "="), collapse = "|"),
    "dimension list" = paste(vapply(value, function(r) paste(name_of(r), collapse = ","), ""), collapse = "|"),
    labels = { value[is.na(value)] <- ""; paste0("<", value, ">", collapse = " ") },
    paste(value, collapse = " "))
}

for (w in asks) {
  item <- w[2]
  if (item %in% skip) next
  say("asking", item)
  tryCatch({
    if (w[1] == "dataset") {
      d <- f[[w[3]]]
      say(paste("shape", item), rev(d$dims))
      say(paste("values", item), format(as.vector(sample_of(d, w[5])), digits = 10))
    } else if (w[1] == "value") {
      say(paste("rest", item), written(f[[w[3]]]$read(), w[4]))
    } else {
      say(paste("rest", item), written(h5attr(f[[w[3]]], w[4]), w[5]))
    }
  }, error = function(e) say(paste("error", item), conditionMessage(e)))
}
