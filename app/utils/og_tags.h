#pragma once
// Reads the OpenGraph properties of a web page: a small tokenizer over the page's tags, not a
// pattern over the text. Comments, doctype lines and the bodies of script, style, textarea and
// title elements are skipped, so a "<meta" inside them is never read. Attribute values keep their
// text as written apart from character references, which are decoded.

#include <optional>

#include <QString>
#include <QStringView>

namespace bw {

struct OgTags {
  std::optional<QString> title, description, image;
  bool empty() const { return !title && !description && !image; }
};

// The content of the first <meta> whose property attribute is "og:" and `name` (either case),
// exactly: "og:image:width" is not "og:image". Only property attributes are read, not name.
std::optional<QString> ogTag(QStringView html, QStringView name);

// The three properties the link preview shows, in one pass.
OgTags readOgTags(QStringView html);

// Decodes the character references of an attribute value: named ones common in titles, decimal
// and hexadecimal ones. Unknown or malformed references stay as written.
QString decodeCharacterReferences(QStringView text);

}  // namespace bw
