# Reads an exported file back with R's readers and prints what they see as
# JSON: Rscript read_back.R haven-dta|haven-sav|foreign-dta|foreign-sav FILE.
# Every cell is a text: a number as R prints it, a missing number "." (Stata's
# tagged ones ".d"), a text as read. A reader that refuses the file prints
# {"error": ...} and exits 0, so the caller can tell refusal from a fault.
# Run in the C locale: what R writes must not follow the desktop's.

quote_json <- function(s) {
  s <- enc2utf8(as.character(s))
  s <- gsub("\\", "\\\\", s, fixed = TRUE)
  s <- gsub("\"", "\\\"", s, fixed = TRUE)
  s <- gsub("\n", "\\n", s, fixed = TRUE)
  s <- gsub("\r", "\\r", s, fixed = TRUE)
  s <- gsub("\t", "\\t", s, fixed = TRUE)
  paste0("\"", s, "\"")
}

# Lists with names are objects, lists without are arrays, character vectors
# of any length arrays of texts (a length-one one from I() too).
to_json <- function(x) {
  if (is.list(x)) {
    if (length(x) == 0) return(if (is.null(names(x))) "[]" else "{}")
    items <- vapply(x, to_json, "")
    if (!is.null(names(x))) {
      return(paste0("{", paste0(quote_json(names(x)), ": ", items, collapse = ", "), "}"))
    }
    return(paste0("[", paste(items, collapse = ", "), "]"))
  }
  if (length(x) == 1 && !inherits(x, "AsIs")) return(quote_json(x))
  if (length(x) == 0) return("[]")
  paste0("[", paste(quote_json(x), collapse = ", "), "]")
}

object <- function() structure(list(), names = character(0))

number_text <- function(v) {
  # unclass: haven's is.na() is true for SPSS's user-missing codes too.
  v <- unclass(v)
  out <- as.character(v)
  out[is.na(v)] <- "."
  out
}

# haven: tagged missing values (.a to .z) and user-missing codes kept as values.
haven_table <- function(frame) {
  columns <- names(frame)
  cells <- list()
  value_labels <- object()
  missing_labels <- object()
  user_missing <- object()
  for (name in columns) {
    v <- frame[[name]]
    if (is.character(v)) {
      cells[[name]] <- v
    } else {
      text <- number_text(v)
      tagged <- haven::is_tagged_na(v)
      text[tagged] <- paste0(".", haven::na_tag(v[tagged]))
      cells[[name]] <- text
    }
    labels <- attr(v, "labels", exact = TRUE)
    if (!is.null(labels) && is.numeric(labels)) {
      tagged <- haven::is_tagged_na(labels)
      if (any(!tagged)) {
        value_labels[[name]] <- as.list(setNames(names(labels)[!tagged], number_text(labels[!tagged])))
      }
      if (any(tagged)) {
        missing_labels[[name]] <- as.list(setNames(names(labels)[tagged], paste0(".", haven::na_tag(labels[tagged]))))
      }
    }
    values <- attr(v, "na_values", exact = TRUE)
    range <- attr(v, "na_range", exact = TRUE)
    if (!is.null(values) || !is.null(range)) {
      missing <- number_text(values)
      if (!is.null(range)) missing <- c(missing, paste(number_text(range), collapse = " thru "))
      user_missing[[name]] <- I(missing)
    }
  }
  list(cells = cells, value_labels = value_labels, missing_labels = missing_labels, user_missing = user_missing)
}

# foreign: value labels as a named vector of codes; SPSS's user-missing codes
# beside the frame, Stata's missing values all NA (their kinds apart).
foreign_table <- function(frame, labels, missings) {
  cells <- list()
  value_labels <- object()
  user_missing <- object()
  for (name in names(frame)) {
    v <- frame[[name]]
    # SPSS pads its texts to the variable's width.
    cells[[name]] <- if (is.character(v)) sub(" +$", "", v) else number_text(v)
    set <- labels[[name]]
    if (!is.null(set) && length(set) > 0) {
      value_labels[[name]] <- as.list(setNames(trimws(names(set)), number_text(set)))
    }
    m <- missings[[name]]
    if (!is.null(m) && m$type != "none") {
      value <- number_text(m$value)
      user_missing[[name]] <- I(if (grepl("range", m$type)) c(paste(value[1:2], collapse = " thru "), value[-(1:2)]) else value)
    }
  }
  list(cells = cells, value_labels = value_labels, missing_labels = object(), user_missing = user_missing)
}

read_table <- function(kind, path) {
  if (kind == "haven-dta") return(haven_table(haven::read_dta(path)))
  if (kind == "haven-sav") return(haven_table(haven::read_sav(path, user_na = TRUE)))
  if (kind == "foreign-dta") {
    frame <- foreign::read.dta(path, convert.factors = FALSE, missing.type = TRUE)
    sets <- attr(frame, "label.table")
    table <- attr(frame, "val.labels")
    labels <- list()
    for (i in seq_along(names(frame))) {
      if (!is.null(table) && nzchar(table[i])) labels[[names(frame)[i]]] <- sets[[table[i]]]
    }
    return(foreign_table(frame, labels, list()))
  }
  if (kind == "foreign-sav") {
    # As a list: a data frame would lose the labels and the missing codes.
    frame <- suppressWarnings(foreign::read.spss(path, to.data.frame = FALSE, use.value.labels = FALSE,
                                                 use.missings = FALSE, reencode = "UTF-8"))
    return(foreign_table(frame, attr(frame, "label.table"), attr(frame, "missings")))
  }
  stop("unknown kind: ", kind)
}

arguments <- commandArgs(trailingOnly = TRUE)
if (length(arguments) != 2) {
  cat("usage: Rscript read_back.R haven-dta|haven-sav|foreign-dta|foreign-sav FILE\n", file = stderr())
  quit(status = 2)
}
table <- tryCatch(read_table(arguments[1], arguments[2]), error = function(e) conditionMessage(e))
if (is.character(table)) {
  cat(to_json(list(error = table)), "\n", sep = "")
} else {
  columns <- names(table$cells)
  count <- if (length(columns)) length(table$cells[[1]]) else 0
  rows <- lapply(seq_len(count), function(r) I(vapply(columns, function(c) table$cells[[c]][r], "")))
  cat(to_json(list(columns = I(columns), rows = rows, value_labels = table$value_labels,
                   missing_labels = table$missing_labels, user_missing = table$user_missing)), "\n", sep = "")
}
