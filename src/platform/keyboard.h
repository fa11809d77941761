// What a PC keyboard reports for a typed character: the character code with
// the scan code of the key that types it. Shared by both consoles so a key
// script and a real terminal give the same events.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/keys.h"

namespace vellumar {

// The event for a typed character (CP437 byte): ASCII characters carry the
// scan code of their key on a US keyboard (control characters that of Ctrl
// and a letter, Backspace, Tab, Enter or Esc); other bytes carry scan 0, as
// when typed on the numeric pad with Alt held.
KeyEvent CharacterKey(std::uint8_t ch);

// Alt and a letter (either case): no character and the scan code of the
// letter key; nothing for a character that is no letter.
std::optional<KeyEvent> AltLetterKey(char letter);

}  // namespace vellumar
