// The DevTools protocol's binary form on the pipe (--remote-debugging-pipe=
// cbor): CBOR as the browser writes and reads it. Every map goes in an
// envelope (tag 24 over a byte string of 32-bit length) and is of
// indefinite length, as are arrays; text is UTF-8 (major type 3) or, as the
// browser sends what is not ASCII, UTF-16LE in an untagged byte string;
// integers are 32-bit, other numbers doubles; binary values are byte strings
// of tag 22, which go as Base64 text where JSON is used. A message is one
// enveloped map. Any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace vthost::page::cbor {

// Appends `value` (JSON as the protocol uses it) to `*out`.
void Append(const nlohmann::json& value, std::string* out);
// Appends a binary value: tag 22 over the bytes.
void AppendBinary(std::string_view bytes, std::string* out);
// Appends a text string (a map's key or a value).
void AppendText(std::string_view text, std::string* out);

// An enveloped map under construction in `*out`: Open writes the envelope's
// head and the map's start, Close the map's end and the envelope's length.
size_t OpenMap(std::string* out);
void CloseMap(size_t opened, std::string* out);

// The size of the message at the start of `bytes` (its envelope's head and
// content), or 0 while its head is incomplete; std::string_view::npos when
// the bytes do not start with an envelope.
size_t MessageSize(std::string_view bytes);

// The JSON of one message (Base64 text for binary values); discarded when
// the bytes are not a message of this form.
nlohmann::json Parse(std::string_view message);

}  // namespace vthost::page::cbor
