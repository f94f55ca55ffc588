#pragma once

// A table row converted in one pass over its bytes, for rows whose cells are all plain: digits,
// or digits, a point and digits. Nearly every row Dovecot sends is such a row; splitting it into
// fields first and then converting each field read every byte twice or three times. Anything
// else is left to the general conversion, which gives the same values for the rows taken here.

#include <cstddef>
#include <span>
#include <string_view>

#include "dovecot/cell_conversion.h"

namespace mailtally::dovecot {

struct PlainRow {
  std::string_view entity;  // the first field, as it stands (it may be empty)
  std::size_t next = 0;     // where the next line starts
};

// Converts the line at the start of `text`: an entity, then one cell per format, tab-separated,
// ended by a line feed (one carriage return before it allowed) or by the end of `text`. Writes
// one value per format into `values`; false, with `values` in any state, when the row is not
// plain or has another number of fields.
bool convertPlainRow(std::string_view text, std::span<const CellFormat> formats, double* values,
                     PlainRow& row);

}  // namespace mailtally::dovecot
