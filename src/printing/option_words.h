#pragma once

#include <string>
#include <string_view>

namespace tavenly {

// The words a print request may use for its options, reduced to one canonical word each, so
// that every back end understands the same requests. Input is compared trimmed and
// lower-cased; a word outside the table gives the empty text (the option is then left out).

// "odd" or "even".
std::string pageSetWord(std::string_view input);
// "fit"; "noscale" for none, actual, noscale; "shrink".
std::string scaleWord(std::string_view input);
// "portrait" or "landscape".
std::string orientationWord(std::string_view input);
// "duplex" for long, duplex, long-edge, duplexlong; "duplexshort" for short, short-edge,
// duplexshort; "simplex" for simplex, one-sided.
std::string sidesWord(std::string_view input);
// "color"; "monochrome" for gray, mono, grayscale, monochrome.
std::string colorWord(std::string_view input);

}  // namespace tavenly
