// Word wrap (WWRAP): the line operations of text fields that span several
// layout lines, and the re-wrap of a record's stored lines to the width and
// shape of the placement that shows them.
//
// A multi-line text is a level of lines under the field key, keyed by the
// line number (2 bytes, big-endian, from 1); a line holds at most the field
// width w characters, and one that ends with the hard return 0x11 closes a
// paragraph. A line without it continues in the next one.
//
// Promises. The line operations never drop or duplicate a character: what
// leaves one string arrives in the other. RewrapFieldLines writes only the
// lines that change and leaves a record without the field untouched.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fields/field_catalogue.h"
#include "store/keyed_store.h"

namespace vellumar {

// The end-of-paragraph mark of a text line.
inline constexpr char HardReturnMark = 0x11;

// Cuts what does not belong on the line (width w) and returns it: the part
// after the first hard return, or, when the text before the first hard return
// is w or more characters, the part after the last blank at or before column
// w (after column w when there is no blank there). A line shorter than w
// without a hard return gives nothing.
std::string SplitOverflow(std::string& line, int width);

// Puts the carry in front of the line and takes the line's new overflow into
// the carry: a carry that ends with a hard return becomes the whole line (the
// old line is then carried on); otherwise as many leading words of the old
// line as fit beside the carry stay with it.
void PushInto(std::string& carry, std::string& line, int width);

// Moves as many leading words of `next` to the end of `line` as fit in w
// (the whole of `next` when it is shorter than the room); nothing when `next`
// is empty, `line` is full or holds a hard return. Returns the number of
// characters moved.
int PullUp(std::string& line, std::string& next, int width);

// The stored lines (in line-number order, empty lines dropped) wrapped anew
// to the width in one pass; the result is numbered from line 1 on.
std::vector<std::string> RewrapLines(const std::vector<std::string>& lines, int width);

// The lines joined for a one-line placement: from the first line on while
// each next one fits beside the joined text and no hard return was passed.
// Nothing when some line could not be joined.
std::optional<std::string> JoinLines(const std::vector<std::string>& lines, int width);

// The store key of line `line` of a field (the field's path, then the 2-byte
// line component).
std::string FieldLineKey(const FieldKey& field, int line);

// Re-wraps the field's stored value in the record open on recordChannel to a
// placement of width w: for a one-line placement lines that all join become
// one plain value; for a multi-line one a plain value becomes line 1 (an
// empty plain value is deleted) and all lines are wrapped anew. Nothing
// happens when the record has no value for the field.
void RewrapFieldLines(KeyedStore& store, int recordChannel, const FieldKey& field, int width,
                      bool multiLine);

}  // namespace vellumar
