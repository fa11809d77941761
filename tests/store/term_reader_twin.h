// The term reader as it was before it read a value in place and skipped
// its per-character checks: one character at a time through cur(), peek()
// and advance(), every term built in strings. Kept to compare the reader
// with (index_terms_test).
#pragma once

#include <string>
#include <string_view>

#include "store/index_terms.h"

namespace vellumar {

class CharByCharTermReader {
  public:
    void StartTerms(int fieldType, std::string_view value);
    void StartTerms(int fieldType, TermPieces& pieces);
    bool NextTerm();
    const std::string& term() const { return term_; }
    TermOperator op() const { return op_; }

  private:
    static constexpr int kEnd = -1;
    int cur();
    int peek();
    void advance();
    bool refill(std::size_t count);
    bool atRange();
    bool readWord();
    bool readNumber();
    bool readDate();

    TermKind kind_ = TermKind::None;
    std::string buffer_;
    std::size_t pos_ = 0;
    TermPieces* pieces_ = nullptr;
    std::string term_;
    TermOperator op_ = TermOperator::None;
};

}  // namespace vellumar
