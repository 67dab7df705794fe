# R's Bioconductor rhdf5, told what to ask: the plan's lines on standard
# input, the protocol's lines (version 2) on standard output. It asks as
# rhdf5's users do: h5ls for shapes, h5read for data, and each attribute
# on its own by H5Aopen_by_name and H5Aread.
#
#   Rscript read.R FILE [--skip ITEM]... < PLAN
#
# R keeps arrays fastest dimension first: shapes and index lists come
# reversed, and are turned back.
suppressPackageStartupMessages(library(rhdf5))

say <- function(key, value, sep = " ") cat(key, "\t", paste(value, collapse = sep), "\n", sep = "")
# What is asked goes out first, and the call it is in: should R crash, the
# last such lines name them.
through <- function(call) say("through", call)
# An error, or a warning that rhdf5 gives instead of a value, is its answer.
attempt <- function(key, expr) {
  say("asking", key)
  withCallingHandlers(
    tryCatch(expr, error = function(e) say(paste("error", key), conditionMessage(e))),
    warning = function(w) { say(paste("error", key), conditionMessage(w)); invokeRestart("muffleWarning") })
}
# One attribute, on its own: h5readAttributes reads all of an object's at
# once, so that one it cannot read hides the others.
attribute <- function(path, name) {
  through("H5Aopen_by_name")
  a <- H5Aopen_by_name(fid, path, name)
  on.exit(H5Aclose(a))
  through("H5Aread")
  H5Aread(a)
}

args <- commandArgs(trailingOnly = TRUE)
path <- args[1]
skip <- args[which(args[-1] == "--skip") + 2]
input <- file("stdin")
plan <- strsplit(readLines(input), "\t", fixed = TRUE)
close(input)
for (entry in plan) if (entry[1] == "skip") skip <- c(skip, entry[2])

say("protocol", 2)
say("version", as.character(packageVersion("rhdf5")))
through("H5Fopen")
fid <- H5Fopen(path, flags = "H5F_ACC_RDONLY")
through("h5ls")
listing <- h5ls(fid)
say("opened", "yes")

dataset <- function(item, node, sample) {
  at <- strsplit(node, "/", fixed = TRUE)[[1]]
  group <- paste(head(at, -1), collapse = "/")
  row <- listing[listing$group == (if (group == "") "/" else group) & listing$name == tail(at, 1), ]
  shape <- as.numeric(rev(strsplit(row$dim, " x ")[[1]]))
  say(paste("shape", item), shape)
  # START STRIDE COUNT per dimension, slowest first, cut where the
  # dimension ends; one read whole is left NULL, as a user of h5read leaves it.
  starts <- sample[c(TRUE, FALSE, FALSE)]
  strides <- sample[c(FALSE, TRUE, FALSE)]
  counts <- sample[c(FALSE, FALSE, TRUE)]
  index <- lapply(seq_along(starts), function(i) {
    if (starts[i] == 0 && strides[i] == 1 && counts[i] == shape[i]) NULL
    else Filter(function(n) n <= shape[i], seq(starts[i] + 1, by = strides[i], length.out = counts[i]))
  })
  through("h5read")
  data <- if (all(vapply(index, is.null, TRUE))) h5read(fid, node) else h5read(fid, node, index = rev(index))
  say(paste("values", item), format(as.vector(data), digits = 10))
}

value <- function(item, node, form) {
  through("h5read")
  data <- h5read(fid, node)
  say(paste("rest", item), if (form == "text") gsub("[[:space:]]+", " ", data) else data)
}

attribute_value <- function(item, node, name, form) {
  a <- attribute(node, name)
  if (form == "labels") {
    say(paste("rest", item), paste0("<", ifelse(is.na(a), "", a), ">"))
  } else {
    say(paste("rest", item), format(a))
  }
}

for (entry in plan) {
  kind <- entry[1]
  item <- entry[2]
  if (!(kind %in% c("dataset", "value", "attribute")) || item %in% skip) next
  attempt(item, switch(kind,
    dataset = dataset(item, entry[3], as.numeric(strsplit(entry[5], " ")[[1]])),
    value = value(item, entry[3], entry[4]),
    attribute = attribute_value(item, entry[3], entry[4], entry[5])))
}
