/*
 * Turns a set of colour roles into the two forms Qt widgets take: a palette and a style sheet. The
 * light and dark themes are built once, on first use, and handed out by reference. Both outputs
 * are computed afresh on each call from the stored roles, with translucent accents either mixed
 * into their background beforehand or written as rgba().
 */
#include "app/theme/app_theme.h"

namespace bw {

namespace {

// Gives "#aarrggbb" with the alpha first, the order in which Qt reads eight-digit colours; the
// dark background becomes "#ff1a1f28".
QString hex(const QColor& c) { return c.name(QColor::HexArgb); }

// Keeps the opacity as a fraction and ignores the colour's own alpha: the accent at 0.10 becomes
// "rgba(226,138,61,0.1)".
QString rgba(const QColor& c, double opacity) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(opacity);
}

}  // namespace

const AppTheme& AppTheme::light() {
  static const AppTheme theme = build(AppColors::lightSet(), Brightness::light);
  return theme;
}

const AppTheme& AppTheme::dark() {
  static const AppTheme theme = build(AppColors::darkSet(), Brightness::dark);
  return theme;
}

AppTheme AppTheme::build(const AppColors& colors, Brightness brightness) { return AppTheme{colors, brightness}; }

QPalette AppTheme::palette() const {
  const AppColors& c = colors;
  QPalette p;
  p.setColor(QPalette::Window, c.background);
  p.setColor(QPalette::WindowText, c.text);
  p.setColor(QPalette::Base, c.background);
  p.setColor(QPalette::AlternateBase, c.surface);
  p.setColor(QPalette::Text, c.text);
  p.setColor(QPalette::PlaceholderText, c.mutedText);
  p.setColor(QPalette::Button, c.accent);
  p.setColor(QPalette::ButtonText, c.onAccent);
  p.setColor(QPalette::Highlight, compositeOver(c.accent, 0.35, c.background));
  p.setColor(QPalette::HighlightedText, c.text);
  p.setColor(QPalette::ToolTipBase, c.text);
  p.setColor(QPalette::ToolTipText, c.background);
  p.setColor(QPalette::Link, c.accentText);
  p.setColor(QPalette::Mid, c.divider);
  p.setColor(QPalette::Dark, c.divider);
  p.setColor(QPalette::Light, c.surface);
  p.setColor(QPalette::BrightText, QColor::fromRgba(AppColors::kOnDestructive));
  // Setting a role without a group sets it for every group, so the disabled colours must come
  // after the general ones or they would be overwritten.
  p.setColor(QPalette::Disabled, QPalette::Text, c.mutedText);
  p.setColor(QPalette::Disabled, QPalette::WindowText, c.mutedText);
  p.setColor(QPalette::Disabled, QPalette::ButtonText, c.mutedText);
  return p;
}

QString AppTheme::styleSheet() const {
  const AppColors& c = colors;
  QString s;
  s += QStringLiteral("QDialog, QMenu { background: %1; color: %2; }\n").arg(hex(c.surface), hex(c.text));
  // Mixed to an opaque colour against the menu's own surface. In the dark set, accent (226,138,61)
  // at 0.16 over (35,42,53) gives (66,57,54).
  s += QStringLiteral("QMenu::item:selected { background: %1; }\n").arg(hex(compositeOver(c.accent, 0.16, c.surface)));
  s += QStringLiteral("QMenu::separator { height: 1px; background: %1; margin: 4px 0; }\n").arg(hex(c.divider));
  s += QStringLiteral("QLabel { color: %1; }\n").arg(hex(c.text));
  // The attribute selector is more specific than plain QLabel, so it wins for labels with this
  // role. Qt matches the property when it polishes the widget; a role changed later needs a
  // repolish to show.
  s += QStringLiteral("QLabel[role=\"muted\"] { color: %1; }\n").arg(hex(c.mutedText));
  s += QStringLiteral("QLabel[role=\"dialogTitle\"] { font-size: %1px; font-weight: 800; }\n").arg(kDialogTitlePx);
  // This is the base look of every push button. A button with the role "filled" has no rule of its
  // own and takes this one.
  s += QStringLiteral(
           "QPushButton { background: %1; color: %2; border: none; border-radius: 14px; padding: 10px 18px;"
           " font-weight: 700; }\n"
           "QPushButton:focus { border: 1.5px solid %3; }\n")
           .arg(hex(c.accent), hex(c.onAccent), hex(c.text));
  // These rules override only what they name: "elevated" changes padding and font size but keeps
  // the accent background, while "outlined" and "text" keep the radius and bold weight from the
  // base rule.
  s += QStringLiteral(
           "QPushButton[role=\"elevated\"] { padding: 15px 20px; font-size: 15px; }\n"
           "QPushButton[role=\"outlined\"] { background: transparent; color: %1; border: 1px solid %2;"
           " padding: 14px 16px; }\n"
           "QPushButton[role=\"text\"] { background: transparent; color: %3; padding: 10px 12px; }\n"
           "QPushButton[role=\"text\"]:hover { background: %4; }\n")
           .arg(hex(c.text), hex(c.divider), hex(c.accentText), rgba(c.accent, 0.10));
  s += QStringLiteral(
           "QLineEdit, QTextEdit, QPlainTextEdit { background: %1; color: %2; border: 1px solid %3;"
           " border-radius: 14px; padding: 12px 16px; selection-background-color: %4; }\n"
           "QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus { border: 1.5px solid %5; }\n")
           .arg(hex(c.background), hex(c.text), hex(c.divider), rgba(c.accent, 0.35), hex(c.accent));
  s += QStringLiteral("QToolTip { background: %1; color: %2; border: none; padding: 4px 8px; }\n")
           .arg(hex(c.text), hex(c.background));
  s += QStringLiteral(
           "QProgressBar { background: %1; border: none; border-radius: 6px; max-height: 8px; min-height: 8px; }\n"
           "QProgressBar::chunk { background: %2; border-radius: 6px; }\n")
           .arg(hex(c.background), hex(c.accent));
  return s;
}

}  // namespace bw
