#pragma once
// A chat's background: one of the built-in presets, or a picture (a file here or a network address).

#include <optional>
#include <variant>
#include <vector>

#include <QBrush>
#include <QColor>
#include <QRectF>
#include <QString>
#include <nlohmann/json.hpp>

class QImage;
class QPainter;

namespace bw {

struct ChatBackgroundPreset {
  QString id;
  QString label;  // the English name
  std::vector<QColor> colors;  // one or two, opaque

  // One colour fills the area; two run as a linear gradient from its top-left to its bottom-right corner.
  QBrush decoration(const QRectF& area) const;
  QString localizedLabel() const;
};

struct ChatBackgroundPresets {
  static const std::vector<ChatBackgroundPreset>& all();
  static std::optional<ChatBackgroundPreset> byId(const std::optional<QString>& id);
};

struct PresetChatBackground {
  ChatBackgroundPreset preset;
  nlohmann::ordered_json toJson() const;
};

struct CustomChatBackground {
  QString path;  // a file on this computer, or an "http://" / "https://" address
  bool isNetwork() const;
  nlohmann::ordered_json toJson() const;
};

using ChatBackground = std::variant<PresetChatBackground, CustomChatBackground>;

// Throws FormatError when "type", "id" or "path" is present but not a text. An unknown type, an
// unknown preset id or a custom form without a path gives none.
std::optional<ChatBackground> chatBackgroundFromJson(const nlohmann::ordered_json& object);
nlohmann::ordered_json chatBackgroundToJson(const ChatBackground& background);

// Paints a background over `area`: a preset's fill, or `picture` scaled to cover the area (aspect
// kept, centred, the overflow cropped). A custom background without a loaded picture paints nothing.
void paintChatBackground(QPainter& painter, const QRectF& area, const std::optional<ChatBackground>& background,
                         const QImage* picture);

// The part of a picture of `pictureSize` that covers `area` when scaled with its aspect kept.
QRectF coverSourceRect(const QSizeF& pictureSize, const QSizeF& area);

}  // namespace bw
