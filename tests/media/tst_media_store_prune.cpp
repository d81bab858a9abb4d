// Pruning of the media cache: the rule on plain records, and whole passes over real entries on
// disk. Big entries are allocated with fallocate, so they occupy blocks without being written.
#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <limits>

#include "media/media_store.h"
#include "store_helpers.h"
#include "support/test_env.h"

using namespace storetest;
using Entry = MediaStore::PruneEntry;

namespace {

constexpr qint64 MiB = 1024 * 1024;

// Allocates a file of whole blocks without writing it; false where the file system cannot.
bool allocate(const QString &path, qint64 bytes) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const bool ok = ::fallocate(fd, 0, 0, bytes) == 0;
  ::close(fd);
  return ok;
}

qint64 allocatedBytes(const QString &path) {
  struct stat st;
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_blocks) * 512 : -1;
}

// What du(1) reports for everything below a folder, the folder's own blocks taken off.
qint64 duBelow(const QString &folder) {
  QByteArray out;
  if (run("du", {"-s", "-B1", folder}, &out) != 0) return -1;
  return out.split('\t').value(0).trimmed().toLongLong() - allocatedBytes(folder);
}

// Makes an entry folder holding one allocated file of the given size, then dates the folder.
bool makeEntry(const QString &root, const QString &name, qint64 bytes, qint64 mtime) {
  const QString dir = root + "/" + name;
  return QDir().mkpath(dir + "/p") && allocate(dir + "/poster.jpg", bytes) && setMtime(dir, mtime);
}

}  // namespace

class MediaStorePruneTest : public QObject {
  Q_OBJECT
  bool immutableWorks = false;
  bool allocateWorks = false;

 private slots:
  void initTestCase() {
    QTemporaryDir probe;
    const QString dir = probe.filePath("locked");
    QVERIFY(QDir().mkpath(dir + "/inside"));
    if (run("chattr", {"+i", dir}) == 0) {
      immutableWorks = !QDir(dir + "/inside").removeRecursively();
      run("chattr", {"-i", dir});
    }
    allocateWorks = allocate(probe.filePath("blocks"), 4096);
    qInfo() << "undeletable entry made by" << (immutableWorks ? "chattr +i" : "a refusing remover")
            << "; fallocate" << (allocateWorks ? "works" : "is missing");
  }

  void rule_data() {
    QTest::addColumn<QList<qint64>>("recency");
    QTest::addColumn<QList<qint64>>("size");
    QTest::addColumn<QList<int>>("failing");
    QTest::addColumn<QList<int>>("attempts");  // indexes handed to remove, in order
    QTest::addColumn<qint64>("total");
    const qint64 M = 1000000;
    QTest::newRow("empty") << QList<qint64>{} << QList<qint64>{} << QList<int>{} << QList<int>{} << qint64(0);
    QTest::newRow("exactly 1 GiB") << QList<qint64>{30, 10, 20} << QList<qint64>{400 * M, 300 * M, 373741824}
                                   << QList<int>{} << QList<int>{} << qint64(1073741824);
    QTest::newRow("one byte more") << QList<qint64>{30, 10, 20} << QList<qint64>{400 * M, 300 * M, 373741825}
                                   << QList<int>{} << QList<int>{1} << qint64(773741825);
    QTest::newRow("exactly at the target goes on")
        << QList<qint64>{1, 2, 3} << QList<qint64>{214748365, 858993460, 0} << QList<int>{} << QList<int>{0, 1}
        << qint64(0);
    QTest::newRow("one byte under the target stops")
        << QList<qint64>{1, 2} << QList<qint64>{214748366, 858993459} << QList<int>{} << QList<int>{0}
        << qint64(858993459);
    QTest::newRow("failed deletion still counts")
        << QList<qint64>{1, 2, 3, 4} << QList<qint64>{300 * M, 300 * M, 300 * M, 300 * M} << QList<int>{0}
        << QList<int>{0, 1, 2} << qint64(600 * M);
    QTest::newRow("every deletion fails")
        << QList<qint64>{2, 1} << QList<qint64>{600 * M, 600 * M} << QList<int>{0, 1} << QList<int>{1, 0}
        << qint64(1200 * M);
    QTest::newRow("no recency sorts first")
        << QList<qint64>{5, std::numeric_limits<qint64>::min(), 1} << QList<qint64>{600 * M, 100 * M, 600 * M}
        << QList<int>{} << QList<int>{1, 2} << qint64(600 * M);
  }
  void rule() {
    QFETCH(QList<qint64>, recency);
    QFETCH(QList<qint64>, size);
    QFETCH(QList<int>, failing);
    QFETCH(QList<int>, attempts);
    QFETCH(qint64, total);
    std::vector<Entry> entries;
    for (int i = 0; i < recency.size(); ++i) entries.push_back({recency[i], size[i], QString::number(i)});
    QList<int> seen;
    const qint64 left = MediaStore::prune(entries, [&](const Entry &entry) {
      seen << entry.path.toInt();
      return !failing.contains(entry.path.toInt());
    });
    QCOMPARE(seen, attempts);
    QCOMPARE(left, total);
  }

  void scanCountsAllocatedBlocks() {
    if (!allocateWorks) QSKIP("the temporary file system cannot allocate without writing");
    QTemporaryDir root;
    QVERIFY(makeEntry(root.path(), "aa", 3 * MiB, 1500000000));
    QVERIFY(allocate(root.filePath("aa/p/1000.jpg"), 5000));  // rounds up to whole blocks
    QVERIFY(QDir().mkpath(root.filePath(".hidden")));
    QVERIFY(allocate(root.filePath("stray.bin"), MiB));
    QVERIFY(setMtime(root.filePath("aa"), 1500000000, 5));

    std::vector<Entry> entries = MediaStore::scan(root.path());
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.path < b.path; });
    QCOMPARE(entries.size(), size_t(2));
    QCOMPARE(entries[0].path, root.filePath("aa"));
    QCOMPARE(entries[0].recency, qint64(1500000000) * 1000000000 + 5);
    QCOMPARE(entries[0].size, duBelow(root.filePath("aa")));
    QVERIFY(entries[0].size >= 3 * MiB + 8192);
    QCOMPARE(entries[1].path, root.filePath("stray.bin"));
    QCOMPARE(entries[1].size, qint64(0));  // a plain file at the top is not an entry's content
  }

  // A folder deeper than a path can name cannot be read; the sizes of its siblings still count.
  void scanSkipsAnUnreadableItem() {
    if (!allocateWorks) QSKIP("the temporary file system cannot allocate without writing");
    QTemporaryDir root;
    const QString entry = root.filePath("cc");
    QVERIFY(QDir().mkpath(entry));
    qint64 files = 0;
    for (int i = 0; i < 16; ++i) {
      const QString sub = entry + QStringLiteral("/s%1").arg(i);
      QVERIFY(QDir().mkpath(sub));
      QVERIFY(allocate(sub + "/f.bin", MiB));
      files += allocatedBytes(sub + "/f.bin");
    }
    // A chain of folders whose full path is longer than PATH_MAX, made one level at a time.
    int fd = ::open(QFile::encodeName(entry).constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(fd >= 0);
    const QByteArray name(200, 'd');
    for (int level = 0; level < 30; ++level) {
      QCOMPARE(::mkdirat(fd, name.constData(), 0755), 0);
      const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY);
      ::close(fd);
      QVERIFY(next >= 0);
      fd = next;
    }
    ::close(fd);
    const std::vector<Entry> entries = MediaStore::scan(root.path());
    QCOMPARE(entries.size(), size_t(1));
    QVERIFY2(entries[0].size >= files, qPrintable(QStringLiteral("%1 of %2").arg(entries[0].size).arg(files)));
    // QTemporaryDir cannot remove what it cannot name; rm walks the tree by descriptors.
    QCOMPARE(run("rm", {"-rf", entry}), 0);
  }

  void passDeletesOldestFirst_data() {
    QTest::addColumn<bool>("oldestLocked");
    QTest::addColumn<QStringList>("kept");
    QTest::newRow("all deletable") << false << QStringList{".hidden", "cc", "dd"};
    QTest::newRow("oldest cannot be deleted") << true << QStringList{".hidden", "aa", "dd"};
  }
  void passDeletesOldestFirst() {
    QFETCH(bool, oldestLocked);
    QFETCH(QStringList, kept);
    if (!allocateWorks) QSKIP("the temporary file system cannot allocate without writing");
    QTemporaryDir root;
    // Four entries of 300 MiB: 1200 MiB in all. Deleting two brings them below the target.
    QVERIFY(makeEntry(root.path(), "bb", 300 * MiB, 1500000200));
    QVERIFY(makeEntry(root.path(), "dd", 300 * MiB, 1500000400));
    QVERIFY(makeEntry(root.path(), "aa", 300 * MiB, 1500000100));
    QVERIFY(makeEntry(root.path(), "cc", 300 * MiB, 1500000300));
    // Hidden: neither counted nor deleted, although it is the oldest.
    QVERIFY(makeEntry(root.path(), ".hidden", 300 * MiB, 1400000000));

    // Root is not stopped by permissions: the oldest entry is made immutable, or, where the file
    // system has no such flag, its removal is refused.
    std::function<bool(const Entry &)> remove = MediaStore::removeEntry;
    bool locked = false;
    const auto unlock = qScopeGuard([&] {
      if (locked) run("chattr", {"-i", root.filePath("aa")});
    });
    if (oldestLocked && immutableWorks) {
      QCOMPARE(run("chattr", {"+i", root.filePath("aa")}), 0);
      locked = true;
    } else if (oldestLocked) {
      remove = [&](const Entry &entry) {
        return entry.path != root.filePath("aa") && MediaStore::removeEntry(entry);
      };
    }
    // Entry sizes may differ by a block of file-system metadata, so each kept entry is measured.
    qint64 keptBytes = 0;
    for (const QString &name : kept)
      if (!name.startsWith('.')) keptBytes += duBelow(root.filePath(name));
    const qint64 left = MediaStore(root.path()).pruneNow(remove);

    QStringList names = QDir(root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    names.sort();
    QCOMPARE(names, kept);
    QCOMPARE(left, keptBytes);
    QVERIFY(left < MediaStore::pruneTarget);
    if (oldestLocked) QVERIFY(allocatedBytes(root.filePath("aa/poster.jpg")) >= 300 * MiB);
  }

  void passNeverFollowsLinksOutOfTheCache() {
    if (!allocateWorks) QSKIP("the temporary file system cannot allocate without writing");
    QTemporaryDir outside, root;
    QVERIFY(allocate(outside.filePath("big.bin"), 1200 * MiB));
    const qint64 bigBlocks = allocatedBytes(outside.filePath("big.bin"));
    QVERIFY(bigBlocks >= 1200 * MiB);
    // An entry with a link inside it, and a link as an entry of its own, both to the big folder.
    QVERIFY(makeEntry(root.path(), "linked", 4096, 1500000000));
    QVERIFY(QFile::link(outside.path(), root.filePath("linked/p/out")));
    QVERIFY(setMtime(root.filePath("linked"), 1500000000));
    QVERIFY(QFile::link(outside.path(), root.filePath("link")));
    QVERIFY(setMtime(root.filePath("link"), 1500000001));
    QVERIFY(makeEntry(root.path(), "small", 4096, 1500000002));

    // Counted as themselves, the links keep the cache far below the bound.
    MediaStore store(root.path());
    QVERIFY(store.pruneNow() < 1 * MiB);
    QCOMPARE(QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 3);

    // Grown past the bound by real entries, the linking entries go first; the folder they point
    // at stays whole.
    QVERIFY(makeEntry(root.path(), "r1", 600 * MiB, 1500000003));
    QVERIFY(makeEntry(root.path(), "r2", 600 * MiB, 1500000004));
    store.pruneNow();
    QStringList names = QDir(root.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    QCOMPARE(names, (QStringList{"r2"}));
    QCOMPARE(allocatedBytes(outside.filePath("big.bin")), bigBlocks);
  }

  void backgroundPassOnTheSharedStore() {
    if (!allocateWorks) QSKIP("the temporary file system cannot allocate without writing");
    const QString root = MediaStore::shared().root();
    QCOMPARE(root, testenv::home() + "/.local/share/NAVELTA/Media");
    QVERIFY(makeEntry(root, "old", 700 * MiB, 1500000000));
    QVERIFY(makeEntry(root, "new", 700 * MiB, 1500000001));
    MediaStore::shared().pruneInBackground().waitForFinished();
    QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"new"});
    QVERIFY(QDir(root + "/new").removeRecursively());
  }
};

NAVELTA_TEST_GUILESS_MAIN(MediaStorePruneTest)
#include "tst_media_store_prune.moc"
