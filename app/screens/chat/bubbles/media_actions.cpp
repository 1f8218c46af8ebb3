/*
 * Carries out what a click on media asks for: saving a copy, opening the file, or showing a
 * picture or video. The work runs in coroutines that fetch the data, ask the user where needed and
 * end in a notice. Loading, picking and opening go through the replaceable functions of
 * MediaViews, which also holds the mark that a URL is being opened. As the widget can vanish
 * during any wait, the code looks at `context` or its LifeGuard again before showing something.
 */
#include "app/screens/chat/bubbles/media_actions.h"

#include <set>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSaveFile>
#include <QWidget>

#include "app/l10n/tr.h"
#include "app/screens/chat/bubbles/media_views.h"
#include "app/services/core/detached.h"
#include "app/services/media/media_store.h"
#include "app/state/dedaro_rarod.h"
#include "app/utils/errors.h"
#include "app/utils/life_guard.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/notice_dialog.h"

namespace bw {
namespace {

using Json = nlohmann::ordered_json;

// Entries are lower case and without the dot, as isProgramFile looks them up in that form.
const std::set<QString>& programExtensions() {
  static const std::set<QString> extensions = {
      // Windows programs, installers, scripts and shortcuts.
      "exe", "com", "scr", "pif", "cpl", "msi", "msp", "mst", "msix", "msixbundle", "appx", "appxbundle", "appref-ms",
      "application", "gadget", "hta", "bat", "cmd", "vb", "vbs", "vbe", "js", "jse", "ws", "wsf", "wsc", "wsh", "ps1",
      "ps1xml", "ps2", "psc1", "psm1", "psd1", "msc", "msh", "lnk", "url", "scf", "inf", "reg", "chm", "dll", "sys",
      "iso", "img", "vhd", "vhdx", "library-ms", "settingcontent-ms",
      // Elsewhere.
      "sh", "bash", "zsh", "csh", "ksh", "fish", "command", "tool", "desktop", "run", "bin", "out", "elf", "appimage",
      "deb", "rpm", "apk", "pkg", "dmg", "app", "jar", "py", "pyw", "pyc", "pl", "rb", "php", "lua", "tcl",
  };
  return extensions;
}

bool programMime(const QString& name) {
  static const std::set<QString> types = {
      "application/x-msdownload", "application/x-msdos-program", "application/x-ms-dos-executable",
      "application/vnd.microsoft.portable-executable", "application/x-dosexec", "application/x-executable",
      "application/x-elf", "application/x-sharedlib", "application/x-msi", "application/x-ms-installer",
      "application/x-ms-shortcut", "application/x-sh", "application/x-shellscript", "text/x-shellscript",
      "application/x-csh", "application/x-bat", "application/bat", "application/x-msbatch", "text/x-msdos-batch",
      "application/x-desktop", "application/java-archive", "application/x-java-archive", "application/hta",
      "application/x-powershell", "text/x-python", "text/x-python3", "application/x-python-code", "text/x-perl",
      "application/x-perl", "application/x-ruby", "application/x-php", "application/vnd.debian.binary-package",
      "application/x-rpm", "application/vnd.android.package-archive", "application/x-appimage",
      "application/x-iso9660-image", "application/x-apple-diskimage", "application/x-ms-application",
      "text/vbscript", "application/x-vbscript", "application/javascript", "text/javascript",
  };
  const QString lower = name.trimmed().toLower();
  if (types.count(lower)) return true;
  // Beyond the fixed names, the MIME database is asked whether the type derives from an executable
  // or a shell script. A name it does not know is not counted as a program.
  const QMimeType type = QMimeDatabase().mimeTypeForName(lower);
  return type.isValid() && (type.inherits(QStringLiteral("application/x-executable")) ||
                            type.inherits(QStringLiteral("application/x-shellscript")));
}

}  // namespace

// Either sign is enough: a file declared as image/png but named "run.exe" is a program, and so is
// one with a harmless name and a program type.
bool isProgramFile(const std::optional<QString>& mimeType, const std::optional<QString>& fileName) {
  if (mimeType && !mimeType->isEmpty() && programMime(*mimeType)) return true;
  if (!fileName) return false;
  // Trailing dots and spaces are dropped by Windows: "run.exe. " opens as "run.exe".
  QString name = fileName->trimmed();
  while (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' '))) name.chop(1);
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // Only the part after the last dot counts, so "photo.jpg.exe" is looked up as "exe". A name that
  // is nothing but an extension, such as ".bat", matches too.
  if (dot >= 0 && programExtensions().count(name.mid(dot + 1).toLower())) return true;
  // Catches names the extension list lacks but the MIME database links to a program type.
  for (const QMimeType& type : QMimeDatabase().mimeTypesForFileName(name)) {
    if (programMime(type.name())) return true;
  }
  return false;
}

QString suggestedSaveName(const Json& media, qint64 nowMs) {
  // A fileName that is not a string counts as absent and leads to the generated name.
  if (auto name = mediaText(media, "fileName")) return MediaStore::cleanFileName(*name);
  return QStringLiteral("Brindlewik-") + QString::number(nowMs) + QLatin1Char('.') +
         MediaStore::cleanFileName(MediaStore::extensionForMime(mediaText(media, "mimeType")));
}

SavedPlace savedPlaceOf(const QString& path) {
  // Both separators are accepted on every platform. "/home/a.pdf" is cut at 5 into "/home" and
  // "a.pdf"; "/a.pdf" is cut at 0 and gets no folder; "a.pdf" has no cut and is the whole name.
  const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
  SavedPlace place;
  place.name = cut >= 0 ? path.mid(cut + 1) : path;
  if (cut >= 1) place.folder = path.left(cut);
  return place;
}

// The arguments are taken by value because the coroutine goes on after its caller has returned.
// The bytes are loaded before the place is asked for, so a failed load is reported without a file
// dialog first.
QCoro::Task<> saveMediaAs(QPointer<QWidget> context, Json media) {
  MediaViews& views = MediaViews::instance();
  const LifeGuard alive(context);
  std::exception_ptr failure;
  try {
    auto loading = guarded(context, views.loader(media));
    const std::optional<QByteArray> loaded = co_await std::move(loading);
    if (!loaded || !alive) co_return;
    const QByteArray& bytes = *loaded;
    auto picking = guarded(context, views.pickSaveFile(context, l10n().mediaSaveAs(),
                                                       suggestedSaveName(media, QDateTime::currentMSecsSinceEpoch())));
    const std::optional<std::optional<QString>> answer = co_await std::move(picking);
    // The outer optional comes from `guarded`, the inner one from the picker, which leaves it
    // empty when no file was accepted. Both end the save silently.
    if (!answer || !*answer || !alive) co_return;
    const QString& chosen = **answer;
    QSaveFile out(chosen);
    // QSaveFile writes to a temporary file and replaces the target only in commit, so a failure
    // leaves an existing file as it was. A short write counts as a failure, and all three cases
    // reach the error notice through the throw.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
      throw StateError(out.errorString());
    }
    const QString path = QFileInfo(chosen).absoluteFilePath();
    const SavedPlace place = savedPlaceOf(QDir::toNativeSeparators(path));
    NoticeOptions options;
    options.kind = NoticeKind::info;
    if (place.folder) {
      // The path is captured by value, since the link may be clicked long after this step.
      options.link = NoticeLink{ChatIcon::folderOpen, *place.folder, [path] { MediaViews::instance().revealFile(path); }};
    }
    auto notice = showNoticeDialog(context, l10n().mediaSaved(), place.name, options);
    co_await std::move(notice);
    co_return;
  } catch (...) {
    // A coroutine may not co_await inside a catch block, so the exception is kept and its notice
    // shown after it.
    failure = std::current_exception();
  }
  if (!alive) co_return;
  auto notice = showErrorNotice(context, l10n().mediaCouldntSave(), failureText(failure));
  co_await std::move(notice);
}

QCoro::Task<> openMediaFile(QPointer<QWidget> context, Json media) {
  MediaViews& views = MediaViews::instance();
  const QString url = mediaUrlOf(media);
  if (url.isEmpty() || views.opening(url)) co_return;
  // Set before the first wait, so that a second click finds the mark already there.
  views.setOpening(url, true);
  const LifeGuard alive(context);
  std::exception_ptr failure;
  try {
    auto fetching = guarded(context, views.fileLoader(media));
    const std::optional<QString> fetched = co_await std::move(fetching);
    // From here on a flag decides instead of an early co_return, because every way out must reach
    // the last line, which clears the opening mark.
    bool open = fetched && alive;
    const QString path = fetched.value_or(QString());
    const std::optional<QString> name = mediaText(media, "fileName");
    // Without a name in the media map, the name of the fetched file is checked instead.
    if (open && isProgramFile(mediaText(media, "mimeType"), name.value_or(QFileInfo(path).fileName()))) {
      // A program or script runs when opened: never on one click.
      auto asking = confirmDestructive(context, l10n().mediaRunFileTitle(),
                                       l10n().mediaRunFileText(name.value_or(l10n().mediaDocument())),
                                       l10n().mediaRunFileOpen());
      open = co_await std::move(asking);
    }
    // `alive` is tested again because the question above may have waited for a long time.
    if (open && alive && !views.openFile(path)) {
      auto notice = showWarningNotice(context, l10n().mediaCantOpenFile(), l10n().mediaNoAppOpens(), l10n().mediaSaveAsHint());
      co_await std::move(notice);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && alive) {
    auto notice = showErrorNotice(context, l10n().mediaCouldntOpen(), failureText(failure));
    co_await std::move(notice);
  }
  // Runs after success, refusal and failure alike. The mark stays on while a question or notice is
  // open, so the same media cannot be opened again behind it.
  MediaViews::instance().setOpening(url, false);
}

QCoro::Task<> openPicture(QPointer<QWidget> context, Json media, std::optional<QByteArray> bytes, const DedaroRarod* central) {
  MediaViews& views = MediaViews::instance();
  const QString url = mediaUrlOf(media);
  if (url.isEmpty()) co_return;
  // With no picture viewer installed, the picture is opened like any other file.
  if (!views.openImageViewer) {
    auto opening = openMediaFile(context, media);
    co_await std::move(opening);
    co_return;
  }
  if (!bytes) {
    try {
      auto loading = views.loader(media);
      bytes = co_await std::move(loading);
    } catch (...) {
      co_return;  // a failed load opens nothing
    }
  }
  // The load above is not wrapped in `guarded`, so the widget may have gone in the meantime.
  if (!context) co_return;
  // Without `central` the viewer gets an empty gallery and just this picture.
  std::vector<Json> gallery = central ? central->galleryAround(url) : std::vector<Json>{};
  views.openImageViewer(context, *bytes, media, std::move(gallery));
}

void openVideo(QPointer<QWidget> context, Json media) {
  // Media without a URL does nothing, as in openPicture.
  if (mediaUrlOf(media).isEmpty()) return;
  MediaViews& views = MediaViews::instance();
  if (views.openVideoViewer) {
    views.openVideoViewer(context, std::move(media));
    return;
  }
  detached(openMediaFile(context, std::move(media)));
}

}  // namespace bw
