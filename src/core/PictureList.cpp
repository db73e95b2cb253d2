#include "core/PictureList.h"

#include "core/FolderWalk.h"
#include "core/NameMatch.h"
#include "core/NameOrder.h"
#include "sys/Errors.h"
#include "sys/FileNames.h"

#include <QDir>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace moravel {

namespace {

// ---------------------------------------------------------------------------
// Paths

// The folder as the system spells it (what getcwd reports after changing
// into it). Throws when it does not exist or is not a folder.
QString CanonicalFolder(const QString& path)
{
    const QByteArray encoded = FileNameBytes(path);
    char* resolved = ::realpath(encoded.constData(), nullptr);
    if (!resolved)
        ThrowOSError(path, errno);
    const QString result = FileNameFromBytes(resolved);
    std::free(resolved);
    struct stat st;
    if (::stat(FileNameBytes(result).constData(), &st) != 0)
        ThrowOSError(path, errno);
    if (!S_ISDIR(st.st_mode))
        ThrowOSError(path, ENOTDIR);
    return result;
}

bool ExistsAsNonFolder(const QString& path)
{
    struct stat st;
    return ::stat(FileNameBytes(path).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

QString WorkingDirectory()
{
    std::string buffer(PATH_MAX, '\0');
    while (!::getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE)
            return QString();
        buffer.resize(buffer.size() * 2);
    }
    return FileNameFromBytes(buffer.c_str());
}

QStringList SplitMask(const QString& mask)
{
    return mask.split(u';', Qt::SkipEmptyParts);
}

}  // namespace

// ---------------------------------------------------------------------------

TPictureList::TPictureList() : TPictureList(QLocale::system().collation())
{
}

TPictureList::TPictureList(const QLocale& collationLocale)
    : fFolder(WorkingDirectory()),
      fMask(DefaultMask()),
      fBaseMask(fMask),
      fPatterns(SplitMask(fMask)),
      fLocale(collationLocale),
      fSorter(std::make_unique<TNameSorter>(collationLocale))
{
}

TPictureList::~TPictureList()
{
    StopWalk();
}

void TPictureList::EnsureRead()
{
    if (fRead)
        return;
    // A start-up folder that cannot be read just offers no pictures; queries
    // have no one to report to.
    try {
        fEntries = ReadFolder(fFolder, fPatterns);
    } catch (const EOSError&) {
        fEntries = TNames();
    }
    fSelected = -1;
    fRead = true;
    fOrder.clear();
    if (fShuffle)
        Shuffle(-1);
    fWalkStarted = false;
    if (fSubfolders && fMask == fBaseMask)
        StartWalk();
}

TPictureList::TNames TPictureList::ReadFolder(const QString& folder, const QStringList& patterns,
                                              bool enter) const
{
    return ReadFolderPictures(folder, TNamePatterns(patterns), *fSorter, enter);
}

QString TPictureList::SelectedPath()
{
    EnsureRead();
    if (fSelected < 0)
        return QString();
    return JoinPath(fFolder, fEntries.Text(Entry(fSelected)));
}

QString TPictureList::PathAt(int i)
{
    EnsureRead();
    if (i < 0 || i >= PictureCount())
        return QString();
    return JoinPath(fFolder, fEntries.Text(Entry(i)));
}

int TPictureList::SelectedIndex()
{
    EnsureRead();
    return fSelected;
}

int TPictureList::PictureCount()
{
    EnsureRead();
    return fEntries.Count();
}

QStringList TPictureList::Entries()
{
    EnsureRead();
    QStringList list;
    list.reserve(fEntries.Count());
    for (int i = 0; i < fEntries.Count(); ++i)
        list.append(fEntries.Text(i));
    return list;
}

void TPictureList::SelectIndex(int i)
{
    EnsureRead();
    fSelected = (i >= 0 && i < fEntries.Count()) ? i : -1;
}

void TPictureList::PointListAt(const QString& path)
{
    if (path.isEmpty())
        return;
    // Only a read list can have a selection to compare with.
    if (fRead && fSelected >= 0 && path == SelectedPath())
        return;

    const qsizetype slash = path.lastIndexOf(u'/');
    QString name = path.mid(slash + 1);
    QString folder = CanonicalFolder(slash < 0    ? QStringLiteral(".")
                                     : slash == 0 ? QStringLiteral("/")
                                                  : path.left(slash));
    const bool wild = name.contains(u'*') || name.contains(u'?');
    if (!name.isEmpty() && !wild && !ExistsAsNonFolder(JoinPath(folder, name))) {
        // Not a file: the name must be a subfolder.
        folder = CanonicalFolder(JoinPath(folder, name));
        name.clear();
    }

    // Work on copies so that a failure leaves the list as it was.
    QString mask = fMask;
    QStringList patterns = fPatterns;
    std::optional<TNames> entries;
    int selected = Entry(fSelected);  // an entry, not a place, from here on
    if (wild) {
        mask = name;
        patterns = SplitMask(name);
    }
    if (wild || folder != fFolder || !fRead) {
        entries = ReadFolder(folder, patterns);
        selected = -1;
    }
    const bool named = !name.isEmpty() && !wild;
    if (named) {
        selected = entries ? entries->Find(name) : fEntries.Find(name);
        if (selected < 0) {
            // A file the patterns do not cover, or one newer than the read:
            // the list becomes that file alone. The name is one pattern even
            // when it holds a ";".
            mask = name;
            patterns = QStringList{name};
            entries = ReadFolder(folder, patterns);
            selected = entries->Find(name);
        }
    }
    const bool reread = entries.has_value();
    if (reread) {
        StopWalk();
        fExtraPaths.clear();
        fWalkedFolders.clear();
    }
    fFolder = folder;
    fMask = mask;
    fPatterns = patterns;
    if (entries)
        fEntries = std::move(*entries);
    fRead = true;
    if (fShuffle) {
        // A picture named (opened, dropped, on the command line) begins a
        // round of its own, also in the folder the list was already reading.
        if (reread || named || fOrder.size() != static_cast<std::size_t>(fEntries.Count()))
            Shuffle(selected);
        fSelected = PositionOf(selected);
    } else {
        fOrder.clear();
        fSelected = selected;
    }
    if (reread)
        fWalkStarted = false;
    if (fSubfolders && !fWalkStarted && fMask == fBaseMask)
        StartWalk();
}

int TPictureList::NextIndex(bool autoLoop)
{
    const int count = PictureCount();
    if (fSelected < count - 1)
        return fSelected + 1;
    return autoLoop && count > 0 ? 0 : -1;
}

int TPictureList::PreviousIndex(bool autoLoop)
{
    const int count = PictureCount();
    if (fSelected > 0)
        return fSelected - 1;
    return autoLoop && count > 0 ? count - 1 : -1;
}

bool TPictureList::StepNext(bool autoLoop)
{
    const int next = NextIndex(autoLoop);
    if (next < 0)
        return false;
    if (fShuffle && next == 0 && fSelected >= 0 && PictureCount() > 1) {
        // A new round: a new order, not beginning with the picture just shown.
        Shuffle(-1, Entry(fSelected));
    }
    fSelected = next;
    return true;
}

bool TPictureList::StepPrevious(bool autoLoop)
{
    const int previous = PreviousIndex(autoLoop);
    if (previous < 0)
        return false;
    fSelected = previous;
    return true;
}

bool TPictureList::StepFirst()
{
    if (PictureCount() == 0)
        return false;
    fSelected = 0;
    return true;
}

bool TPictureList::StepLast()
{
    const int count = PictureCount();
    if (count == 0)
        return false;
    fSelected = count - 1;
    return true;
}

// ---------------------------------------------------------------------------
// Collections: folders below, shuffled order, further paths, changes

int TPictureList::Entry(int position) const
{
    return fOrder.empty() || position < 0 ? position : fOrder[static_cast<std::size_t>(position)];
}

int TPictureList::PositionOf(int entry) const
{
    if (fOrder.empty() || entry < 0)
        return entry;
    const auto found = std::find(fOrder.begin(), fOrder.end(), entry);
    return found == fOrder.end() ? -1 : static_cast<int>(found - fOrder.begin());
}

void TPictureList::Shuffle(int first, int avoidFirst)
{
    const int count = fEntries.Count();
    fOrder.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        fOrder[static_cast<std::size_t>(i)] = i;
    std::size_t from = 0;
    if (first >= 0 && first < count) {
        std::swap(fOrder[0], fOrder[static_cast<std::size_t>(first)]);
        from = 1;
    }
    // Fisher-Yates over the places after `from`.
    for (std::size_t i = fOrder.size(); i > from + 1; --i) {
        const std::size_t j = from + fShuffleRandom.Below(static_cast<std::uint32_t>(i - from));
        std::swap(fOrder[i - 1], fOrder[j]);
    }
    if (avoidFirst >= 0 && count > 1 && fOrder[0] == avoidFirst)
        std::swap(fOrder[0],
                  fOrder[1 + fShuffleRandom.Below(static_cast<std::uint32_t>(count - 1))]);
}

void TPictureList::SetShuffle(bool on)
{
    if (on == fShuffle)
        return;
    fShuffle = on;
    if (!fRead)
        return;
    const int entry = Entry(fSelected);
    if (on) {
        Shuffle(entry);
        fSelected = PositionOf(entry);
    } else {
        fOrder.clear();
        fSelected = entry;
    }
}

void TPictureList::SetBaseMask(const QString& mask)
{
    if (mask == fBaseMask)
        return;
    const bool onBase = fMask == fBaseMask;
    fBaseMask = mask;
    if (!onBase)
        return;
    fMask = mask;
    fPatterns = SplitMask(mask);
    if (fRead)
        Refresh();
}

void TPictureList::SetSubfolders(bool on)
{
    fSubfolders = on;
}

void TPictureList::SetWalkNotify(std::function<void()> notify)
{
    fWalkNotify = std::move(notify);
}

int TPictureList::IndexOf(const QString& path)
{
    EnsureRead();
    if (path.isEmpty())
        return -1;
    // Compared as bytes: no path is built for each of a large list's entries.
    const QByteArray bytes = FileNameBytes(path);
    const std::string_view wanted(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    QByteArray folder = FileNameBytes(fFolder);
    if (!folder.endsWith('/'))
        folder += '/';
    const std::string_view prefix(folder.constData(), static_cast<std::size_t>(folder.size()));
    const bool inFolder = wanted.substr(0, prefix.size()) == prefix;
    const std::string_view relative = inFolder ? wanted.substr(prefix.size()) : std::string_view();
    for (int i = 0; i < fEntries.Count(); ++i) {
        const std::string_view name = fEntries.At(i);
        if (PartOf(name) == TPart::Extra ? name == wanted : inFolder && name == relative)
            return PositionOf(i);
    }
    return -1;
}

QStringList TPictureList::Folders()
{
    EnsureRead();
    QStringList folders{fFolder};
    folders += fWalkedFolders;
    for (const QString& extra : fExtraPaths) {
        struct stat st;
        if (::stat(FileNameBytes(extra).constData(), &st) == 0 && S_ISDIR(st.st_mode))
            folders << extra;
        else
            folders << extra.left(extra.lastIndexOf(u'/'));
    }
    folders.removeDuplicates();
    return folders;
}

void TPictureList::ReplaceEntries(TNames fresh)
{
    // Where each picture of the list stands now.
    std::unordered_map<std::string_view, int> freshIndex;
    freshIndex.reserve(fresh.spans.size());
    for (int i = 0; i < fresh.Count(); ++i)
        freshIndex.emplace(fresh.At(i), i);
    auto mapped = [&](int entry) {
        const auto found = freshIndex.find(fEntries.At(entry));
        return found == freshIndex.end() ? -1 : found->second;
    };
    // The selection, or the nearest picture before it that is still there.
    int selectedEntry = -1;
    for (int place = fSelected; place >= 0 && selectedEntry < 0; --place)
        selectedEntry = mapped(Entry(place));

    if (fOrder.empty()) {
        fEntries = std::move(fresh);
        fSelected = selectedEntry;
        return;
    }
    std::vector<int> order;
    order.reserve(static_cast<std::size_t>(fresh.Count()));
    std::vector<bool> placed(static_cast<std::size_t>(fresh.Count()), false);
    for (const int entry : fOrder) {
        const int now = mapped(entry);
        if (now >= 0 && !placed[static_cast<std::size_t>(now)]) {
            placed[static_cast<std::size_t>(now)] = true;
            order.push_back(now);
        }
    }
    const auto at = std::find(order.begin(), order.end(), selectedEntry);
    const std::size_t current = at == order.end() ? 0 : std::size_t(at - order.begin()) + 1;
    // New pictures go to random places still ahead in this round.
    for (int i = 0; i < fresh.Count(); ++i) {
        if (placed[static_cast<std::size_t>(i)])
            continue;
        const std::size_t room = order.size() - current + 1;
        const std::size_t place = current + fShuffleRandom.Below(static_cast<std::uint32_t>(room));
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(place), i);
    }
    fOrder = std::move(order);
    fEntries = std::move(fresh);
    fSelected = PositionOf(selectedEntry);
}

bool TPictureList::DropSelected(bool forward, bool autoLoop)
{
    EnsureRead();
    if (fSelected < 0)
        return false;
    const int place = fSelected;
    const int gone = Entry(place);
    TNames fresh;
    fresh.bytes.reserve(fEntries.bytes.size());
    for (int i = 0; i < fEntries.Count(); ++i) {
        if (i == gone)
            continue;
        const std::string_view name = fEntries.At(i);
        fresh.Add(name);
    }
    if (!fOrder.empty()) {
        fOrder.erase(fOrder.begin() + place);
        for (int& entry : fOrder)
            entry -= entry > gone;
    }
    fEntries = std::move(fresh);
    const int count = fEntries.Count();
    if (count == 0) {
        fSelected = -1;
        return false;
    }
    if (forward) {
        if (place < count) {
            fSelected = place;
            return true;
        }
        fSelected = count - 1;
        if (!autoLoop)
            return false;
        fSelected = 0;
        return true;
    }
    if (place > 0) {
        fSelected = place - 1;
        return true;
    }
    fSelected = 0;
    if (!autoLoop)
        return false;
    fSelected = count - 1;
    return true;
}

TPictureList::TPart TPictureList::PartOf(std::string_view name)
{
    if (!name.empty() && name.front() == '/')
        return TPart::Extra;
    return name.find('/') == std::string_view::npos ? TPart::Own : TPart::Below;
}

void TPictureList::AppendPart(TNames& into, TPart part) const
{
    for (int i = 0; i < fEntries.Count(); ++i)
        if (PartOf(fEntries.At(i)) == part)
            into.Add(fEntries.At(i));
}

TPictureList::TNames TPictureList::ReadExtras() const
{
    // Each path's pictures: a file itself, a folder's in name order. The
    // working folder stays the list's own.
    TNames extras;
    auto add = [&](const QString& path) {
        const QByteArray bytes = FileNameBytes(path);
        extras.Add(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    };
    for (const QString& path : fExtraPaths) {
        struct stat st;
        if (::stat(FileNameBytes(path).constData(), &st) != 0)
            continue;
        if (S_ISREG(st.st_mode)) {
            add(path);
            continue;
        }
        if (!S_ISDIR(st.st_mode))
            continue;
        TNames found;
        try {
            found = ReadFolder(path, fPatterns, false);
        } catch (const EOSError&) {
            continue;  // unreadable now: left out, as a missing path is
        }
        for (int i = 0; i < found.Count(); ++i)
            add(JoinPath(path, FileNameFromBytes(found.At(i))));
    }
    return extras;
}

void TPictureList::AddPaths(const QStringList& paths)
{
    EnsureRead();
    for (const QString& path : paths) {
        const QString absolute =
            QDir::cleanPath(path.startsWith(u'/') ? path : JoinPath(WorkingDirectory(), path));
        if (!fExtraPaths.contains(absolute))
            fExtraPaths << absolute;
    }
    // The folder's own pictures and those below it stay; the paths follow.
    TNames fresh;
    AppendPart(fresh, TPart::Own);
    AppendPart(fresh, TPart::Below);
    // A picture already listed is not listed twice.
    std::unordered_set<std::string> listed;
    const QByteArray folder = FileNameBytes(fFolder);
    for (int i = 0; i < fresh.Count(); ++i)
        listed.insert(folder.toStdString() + '/' + std::string(fresh.At(i)));
    const TNames extras = ReadExtras();
    for (int i = 0; i < extras.Count(); ++i) {
        const std::string_view name = extras.At(i);
        if (listed.insert(std::string(name)).second)
            fresh.Add(name);
    }
    ReplaceEntries(std::move(fresh));
}

void TPictureList::StopWalk()
{
    fWalk.reset();  // cancels and joins
}

void TPictureList::StartWalk()
{
    StopWalk();
    fWalkStarted = true;
    fWalk = std::make_unique<TFolderWalk>(fFolder, fPatterns, fLocale, fWalkNotify);
}

bool TPictureList::WalkPending() const
{
    return fWalk != nullptr;
}

bool TPictureList::MergeWalk(bool wait)
{
    if (!fWalk || (!wait && !fWalk->Done()))
        return false;
    fWalk->Wait();
    const std::unique_ptr<TFolderWalk> walk = std::move(fWalk);
    fWalkedFolders = walk->Folders();
    TNames fresh;
    AppendPart(fresh, TPart::Own);
    fresh.Append(walk->Pictures());
    AppendPart(fresh, TPart::Extra);
    ReplaceEntries(std::move(fresh));
    return true;
}

void TPictureList::Refresh()
{
    if (!fRead)
        return;
    TNames own;
    try {
        own = ReadFolder(fFolder, fPatterns);
    } catch (const EOSError&) {
        return;  // the folder is gone: keep what is shown
    }
    if (fSubfolders && fMask == fBaseMask) {
        // The folders below come with the next walk; until then the list
        // keeps what it read of them.
        AppendPart(own, TPart::Below);
        StartWalk();
    }
    own.Append(ReadExtras());
    ReplaceEntries(std::move(own));
}

}  // namespace moravel
