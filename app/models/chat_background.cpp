/*
 * Converts a chat background to and from JSON and paints it. A background is either a preset,
 * found by id in a fixed table, or a custom picture named by its path. A preset is painted with
 * its own brush, while for a custom one the caller supplies the loaded image, which is cropped to
 * cover the area.
 */
#include "app/models/chat_background.h"

#include "app/l10n/tr.h"
#include "app/utils/errors.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>

namespace bw {
namespace {

using Json = nlohmann::ordered_json;

// A member that must be a text when present; none when absent or null.
std::optional<QString> optionalText(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  // A wrong type is an error, unlike absence: an id of 5 throws, while an id of null counts as
  // none.
  if (!it->is_string()) throw FormatError(QStringLiteral("chat background: \"%1\" is not a text").arg(QLatin1String(key)));
  return QString::fromStdString(it->get<std::string>());
}

}  // namespace

QBrush ChatBackgroundPreset::decoration(const QRectF& area) const {
  // One colour gives a plain brush and none gives a brush with an invalid colour. From two on, the
  // first two run from the top left corner to the bottom right.
  if (colors.size() < 2) return QBrush(colors.empty() ? QColor() : colors.front());
  QLinearGradient gradient(area.topLeft(), area.bottomRight());
  gradient.setColorAt(0, colors[0]);
  gradient.setColorAt(1, colors[1]);
  return QBrush(gradient);
}

QString ChatBackgroundPreset::localizedLabel() const {
  const AppLocalizations& t = l10n();
  if (id == u"slate") return t.backgroundSlate();
  if (id == u"sand") return t.backgroundSand();
  if (id == u"forest") return t.backgroundForest();
  if (id == u"dusk") return t.backgroundDusk();
  if (id == u"ocean") return t.backgroundOcean();
  if (id == u"sunrise") return t.backgroundSunrise();
  if (id == u"blush") return t.backgroundBlush();
  if (id == u"mint") return t.backgroundMint();
  // An id without a translation falls back to the label stored in the preset.
  return label;
}

const std::vector<ChatBackgroundPreset>& ChatBackgroundPresets::all() {
  // Built on the first call and kept until the process ends, so the returned reference stays
  // valid. Saved settings refer to these ids: after a rename, one saved under the old id reads as
  // no background.
  static const std::vector<ChatBackgroundPreset> presets{
      {QStringLiteral("slate"), QStringLiteral("Slate"), {QColor::fromRgba(0xFF232734)}},
      {QStringLiteral("sand"), QStringLiteral("Sand"), {QColor::fromRgba(0xFFE8DFCF)}},
      {QStringLiteral("forest"), QStringLiteral("Forest"), {QColor::fromRgba(0xFF1F3D2B)}},
      {QStringLiteral("dusk"), QStringLiteral("Dusk"), {QColor::fromRgba(0xFF2B1F3D), QColor::fromRgba(0xFF3D2B4A)}},
      {QStringLiteral("ocean"), QStringLiteral("Ocean"), {QColor::fromRgba(0xFF123C4A), QColor::fromRgba(0xFF1E6B7A)}},
      {QStringLiteral("sunrise"), QStringLiteral("Sunrise"), {QColor::fromRgba(0xFF4A2B1F), QColor::fromRgba(0xFF8A5A3D)}},
      {QStringLiteral("blush"), QStringLiteral("Blush"), {QColor::fromRgba(0xFF4A2B39), QColor::fromRgba(0xFF7A4560)}},
      {QStringLiteral("mint"), QStringLiteral("Mint"), {QColor::fromRgba(0xFF1F3D3A), QColor::fromRgba(0xFF2B6B5F)}},
  };
  return presets;
}

std::optional<ChatBackgroundPreset> ChatBackgroundPresets::byId(const std::optional<QString>& id) {
  if (!id) return std::nullopt;
  for (const auto& preset : all()) {
    if (preset.id == *id) return preset;
  }
  return std::nullopt;
}

Json PresetChatBackground::toJson() const {
  Json json = Json::object();
  json["type"] = "preset";
  // Only the id is saved; the label and colours come from the table again on reading.
  json["id"] = preset.id.toStdString();
  return json;
}

bool CustomChatBackground::isNetwork() const {
  return path.startsWith(QStringLiteral("http://")) || path.startsWith(QStringLiteral("https://"));
}

Json CustomChatBackground::toJson() const {
  Json json = Json::object();
  json["type"] = "custom";
  json["path"] = path.toStdString();
  return json;
}

std::optional<ChatBackground> chatBackgroundFromJson(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  // All three members are read before the type is judged, so a path that is not a text throws even
  // for a preset.
  const std::optional<QString> type = optionalText(object, "type");
  const std::optional<QString> id = optionalText(object, "id");
  const std::optional<QString> path = optionalText(object, "path");
  if (type == QStringLiteral("preset")) {
    if (auto preset = ChatBackgroundPresets::byId(id)) return PresetChatBackground{*preset};
    return std::nullopt;
  }
  if (type == QStringLiteral("custom") && path) return CustomChatBackground{*path};
  return std::nullopt;
}

Json chatBackgroundToJson(const ChatBackground& background) {
  // Each alternative of the variant needs its own toJson(), or this does not compile.
  return std::visit([](const auto& b) { return b.toJson(); }, background);
}

QRectF coverSourceRect(const QSizeF& picture, const QSizeF& area) {
  if (picture.isEmpty() || area.isEmpty()) return {};
  // The larger ratio fills the area both ways and crops the rest evenly. A 400 x 200 picture in a
  // 100 x 100 area has ratios 0.25 and 0.5; at 0.5 the visible part is 200 x 200, starting at x =
  // 100, y = 0.
  const qreal scale = std::max(area.width() / picture.width(), area.height() / picture.height());
  const QSizeF visible(area.width() / scale, area.height() / scale);
  return QRectF(QPointF((picture.width() - visible.width()) / 2, (picture.height() - visible.height()) / 2), visible);
}

void paintChatBackground(QPainter& painter, const QRectF& area, const std::optional<ChatBackground>& background,
                         const QImage* picture) {
  if (!background) return;
  if (const auto* preset = std::get_if<PresetChatBackground>(&*background)) {
    painter.fillRect(area, preset->preset.decoration(area));
    return;
  }
  // Until the picture is there nothing is drawn, and what was painted before stays visible.
  if (!picture || picture->isNull()) return;
  // Keeps the smoothing hint from leaking into the caller's later painting.
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(area, *picture, coverSourceRect(QSizeF(picture->size()), area.size()));
  painter.restore();
}

}  // namespace bw
