/*
 * Keeps a compound file as an in-memory tree of StorageNode: opening reads the whole file through
 * libgsf, and each commit writes the whole tree again. A TStgStream reads and writes the byte
 * array of one stream node. A sub-storage is a TStorage pointing at a storage node inside the
 * root's tree. Stream and sub-storage objects are cached by name in the owning storage's maps and
 * destroyed when that name is closed, replaced or removed. Every change is routed through root(),
 * so commits and the file lock live only on the top storage.
 */
#include "desk/components/storage.h"

#include <fcntl.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>

#include "desk/components/message_box_seam.h"

namespace nx::desk {

// A storage node uses only |children|, a stream node only |data|. The map is ordered, so elements
// are written and listed in name order.
struct StorageNode {
  bool isStorage = false;
  QByteArray data;
  std::map<QString, std::unique_ptr<StorageNode>> children;
};

namespace {

// Each storage-level failure carries this prefix.
[[noreturn]] void storageError(const char* text) {
  throw EStorageError(std::string("Storage error: ") + text);
}

// Maps errno to the structured-storage message texts. EWOULDBLOCK comes from the non-blocking
// flock; any code not listed gives "Unexpected error".
const char* errnoText(int e) {
  switch (e) {
    case ENOENT: return "file not found";
    case ENOTDIR: return "path not found";
    case EMFILE: return "Many open files";
    case EACCES: case EPERM: return "Access Denied";
    case ENOMEM: return "insufficient memory";
    case EROFS: return "Disk is write-protected";
    case ENOSPC: return "Disk full";
    case EEXIST: return "File already exists";
    case EWOULDBLOCK: return "Share violation";
    case EIO: return "Disk write error";
    default: return "Unexpected error";
  }
}

// The literal yields the class [/\\:!]; for example, "a:b" is rejected. The length counts QString
// units, from 1 to 31.
void checkName(const QString& name) {
  static const QRegularExpression bad(QStringLiteral("[/\\\\:!]"));
  if (name.isEmpty() || name.size() > 31 || name.contains(bad)) {
    storageError("The name is not valid");
  }
}

// A child that is a GsfInfile reporting a child count becomes a storage and is read recursively.
// Any other child is read as stream bytes into a buffer sized up front, in chunks of at most 65536
// bytes; for example, 150000 bytes are read as 65536, 65536 and 18928. On a read error the child
// is released before the throw.
void readChildren(GsfInfile* dir, StorageNode& node) {
  int n = gsf_infile_num_children(dir);
  for (int i = 0; i < n; ++i) {
    GsfInput* child = gsf_infile_child_by_index(dir, i);
    if (!child) storageError("File has been corrupted");
    auto element = std::make_unique<StorageNode>();
    QString name = QString::fromUtf8(gsf_infile_name_by_index(dir, i));
    if (GSF_IS_INFILE(child) && gsf_infile_num_children(GSF_INFILE(child)) >= 0) {
      element->isStorage = true;
      readChildren(GSF_INFILE(child), *element);
    } else {
      gsf_off_t size = gsf_input_size(child);
      element->data.resize(static_cast<qsizetype>(size));
      gsf_off_t done = 0;
      while (done < size) {
        size_t chunk = static_cast<size_t>(std::min<gsf_off_t>(size - done, 65536));
        if (!gsf_input_read(child, chunk, reinterpret_cast<guint8*>(element->data.data() + done))) {
          g_object_unref(child);
          storageError("Disk read error");
        }
        done += static_cast<gsf_off_t>(chunk);
      }
    }
    g_object_unref(child);
    // A repeated name replaces the element read earlier.
    node.children[name] = std::move(element);
  }
}

// Gives false at the first child that cannot be created, written or closed.
bool writeChildren(GsfOutfile* dir, const StorageNode& node) {
  for (const auto& [name, element] : node.children) {
    GsfOutput* child = gsf_outfile_new_child(dir, name.toUtf8().constData(), element->isStorage);
    if (!child) return false;
    bool ok = element->isStorage
                  ? writeChildren(GSF_OUTFILE(child), *element)
                  : gsf_output_write(child, static_cast<size_t>(element->data.size()),
                                     reinterpret_cast<const guint8*>(element->data.constData()));
    // The close is evaluated before |ok|, so each child is closed even after its write failed.
    ok = gsf_output_close(child) && ok;
    g_object_unref(child);
    if (!ok) return false;
  }
  return true;
}

// Best effort: a failed open or fsync is ignored.
void syncPath(const QByteArray& path, int flags) {
  int fd = ::open(path.constData(), flags | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Writes |tree| to a new file beside |path| and renames it into place. Gives
// the descriptor of the new file, locked exclusively.
int writeFile(const QString& path, const StorageNode& tree) {
  QByteArray target = QFile::encodeName(path);
  // The temporary file lies in the same directory, so the rename stays within one filesystem.
  QByteArray temp = target + ".new";
  GError* error = nullptr;
  GsfOutput* out = gsf_output_stdio_new(temp.constData(), &error);
  if (!out) {
    int e = errno;
    if (error) g_error_free(error);
    // When errno is zero, the error falls back to EACCES ("Access Denied").
    storageError(errnoText(e ? e : EACCES));
  }
  GsfOutfile* ole = gsf_outfile_msole_new(out);
  bool ok = ole && writeChildren(ole, tree);
  if (ole) {
    // The OLE layer is closed first so that it can finish its structures into |out|; |out| is
    // closed only if that left it open.
    ok = gsf_output_close(GSF_OUTPUT(ole)) && ok;
    g_object_unref(ole);
  }
  if (!gsf_output_is_closed(out)) ok = gsf_output_close(out) && ok;
  g_object_unref(out);
  if (!ok) {
    ::unlink(temp.constData());
    storageError("Disk write error");
  }
  int fd = ::open(temp.constData(), O_RDWR | O_CLOEXEC);
  // The new file is locked before the rename, so the lock holds under the target name. The fsync
  // comes before the rename, so the data is on disk before it replaces the old file.
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fsync(fd) != 0 ||
      ::rename(temp.constData(), target.constData()) != 0) {
    int e = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(temp.constData());
    storageError(errnoText(e));
  }
  // Syncing the directory makes the rename itself durable.
  syncPath(QFile::encodeName(QFileInfo(path).absolutePath()), O_RDONLY | O_DIRECTORY);
  // The caller owns this descriptor and keeps it open to hold the lock.
  return fd;
}

}  // namespace

// ---- TStgStream --------------------------------------------------------------

TStgStream::TStgStream(TStorage* owner, StorageNode* node) : m_owner(owner), m_node(node) {
  // Opened at once in read-write mode, so QIODevice reads and writes work from creation.
  open(QIODevice::ReadWrite);
}

qint64 TStgStream::size() const { return m_node->data.size(); }

qint64 TStgStream::readData(char* data, qint64 maxSize) {
  // A position past the end gives 0 bytes instead of a negative count.
  qint64 available = std::max<qint64>(0, m_node->data.size() - pos());
  qint64 n = std::min(maxSize, available);
  std::memcpy(data, m_node->data.constData() + pos(), static_cast<size_t>(n));
  return n;
}

qint64 TStgStream::writeData(const char* data, qint64 maxSize) {
  qint64 end = pos() + maxSize;
  // Writing past the end zero-fills the gap: at size 4, position 10, writing 3 bytes resizes to 13
  // with bytes 4 to 9 zero. Writes never commit; only Flush or a close does.
  if (end > m_node->data.size()) m_node->data.resize(end, '\0');
  std::memcpy(m_node->data.data() + pos(), data, static_cast<size_t>(maxSize));
  return maxSize;
}

void TStgStream::SetSize(qint64 size) {
  // A negative size fails with the stream message prefix.
  if (size < 0) throw EStorageError("Storage Stream error: Invalid parameter error");
  m_node->data.resize(size, '\0');
}

// Commits only when the root storage is in direct mode.
void TStgStream::Flush() { m_owner->changed(); }

// ---- TStorage ----------------------------------------------------------------

TStorage::TStorage(const QString& fileName, unsigned options)
    : m_fileName(fileName), m_options(options) {
  // Every storage error is caught here. On failure the tree is dropped and m_root stays null, so
  // created() is false and later calls throw "Storage not created".
  try {
    m_tree = std::make_unique<StorageNode>();
    m_tree->isStorage = true;
    if ((options & soRecreate) || !QFileInfo::exists(fileName)) {
      // With soRecreate, or when there is no file, an empty root is written, and writeFile's
      // locked descriptor becomes the lock.
      m_lockFd = writeFile(fileName, *m_tree);
    } else {
      m_lockFd = ::open(QFile::encodeName(fileName).constData(), O_RDWR | O_CLOEXEC);
      if (m_lockFd < 0) storageError(errnoText(errno));
      // The lock is non-blocking, so a second holder fails at once.
      if (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) storageError("Share violation");
      loadTree();
    }
    // m_root is set last, so only a complete open makes the storage usable.
    m_root = m_tree.get();
  } catch (const EStorageError& e) {
    if (m_lockFd >= 0) ::close(m_lockFd);
    m_lockFd = -1;
    m_tree.reset();
    showMessageBox(MessageKind::kError, QStringLiteral("ERROR:"), QString::fromUtf8(e.what()));
  }
}

// A sub-storage has no file, options, lock or tree of its own; m_root points into the root's tree,
// and |root| receives its commits.
TStorage::TStorage(TStorage* root, StorageNode* node) : m_root(node), m_parentRoot(root) {}

TStorage::~TStorage() {
  // Only the root storage in direct mode commits on destruction.
  if (!m_parentRoot && m_root && !(m_options & soTransact)) {
    try {
      Commit();
    } catch (const EStorageError&) {
      // A destructor cannot report; the file keeps its last committed state.
    }
  }
  // Streams and sub-storages are destroyed before the lock descriptor is closed.
  closeAll();
  if (m_lockFd >= 0) ::close(m_lockFd);
}

void TStorage::loadTree() {
  GError* error = nullptr;
  GsfInput* input = gsf_input_stdio_new(QFile::encodeName(m_fileName).constData(), &error);
  if (!input) {
    if (error) g_error_free(error);
    storageError("file not found");
  }
  GsfInfile* ole = gsf_infile_msole_new(input, &error);
  // The input is released as soon as the infile is made; only the infile is kept until the read
  // ends.
  g_object_unref(input);
  if (!ole) {
    if (error) g_error_free(error);
    storageError("Invalid file format");
  }
  // The tree is read into a local tree and installed only on success, so a failed read leaves
  // m_tree as it was.
  auto tree = std::make_unique<StorageNode>();
  tree->isStorage = true;
  try {
    readChildren(ole, *tree);
  } catch (...) {
    g_object_unref(ole);
    throw;
  }
  g_object_unref(ole);
  m_tree = std::move(tree);
}

void TStorage::requireCreated() const {
  if (!m_root) throw EStorageError("Storage not created");
}

void TStorage::changed() {
  // Any change in a sub-storage commits the whole root file; in transacted mode nothing is written
  // here.
  TStorage* r = root();
  if (!(r->m_options & soTransact)) r->Commit();
}

TStgStream* TStorage::NewStream(const QString& name, bool replace) {
  requireCreated();
  checkName(name);
  auto it = m_root->children.find(name);
  if (it != m_root->children.end() && !replace) storageError("File already exists");
  // Any open stream or sub-storage of this name is destroyed, so pointers returned for it earlier
  // are no longer valid. The new node replaces an existing element of either kind.
  m_streams.erase(name);
  m_subs.erase(name);
  auto node = std::make_unique<StorageNode>();
  StorageNode* raw = node.get();
  m_root->children[name] = std::move(node);
  auto stream = std::unique_ptr<TStgStream>(new TStgStream(this, raw));
  TStgStream* result = stream.get();
  m_streams[name] = std::move(stream);
  return result;
}

TStgStream* TStorage::OpenStream(const QString& name, bool create) {
  requireCreated();
  checkName(name);
  // An open stream of the name is returned first, so repeated opens give the same object.
  if (auto open = m_streams.find(name); open != m_streams.end()) return open->second.get();
  auto it = m_root->children.find(name);
  if (it == m_root->children.end()) {
    if (!create) storageError("file not found");
    // Here the name is missing, so NewStream will not report "File already exists".
    return NewStream(name, false);
  }
  if (it->second->isStorage) storageError("Access Denied");
  auto stream = std::unique_ptr<TStgStream>(new TStgStream(this, it->second.get()));
  TStgStream* result = stream.get();
  m_streams[name] = std::move(stream);
  return result;
}

TStorage* TStorage::OpenDir(const QString& name, bool create) {
  requireCreated();
  checkName(name);
  if (auto open = m_subs.find(name); open != m_subs.end()) return open->second.get();
  auto it = m_root->children.find(name);
  if (it == m_root->children.end()) {
    if (!create) storageError("file not found");
    auto node = std::make_unique<StorageNode>();
    node->isStorage = true;
    it = m_root->children.emplace(name, std::move(node)).first;
  } else if (!it->second->isStorage) {
    storageError("Access Denied");
  }
  // The new sub-storage is handed the top storage, so a sub-storage of a sub-storage still commits
  // the root file.
  auto sub = std::unique_ptr<TStorage>(new TStorage(root(), it->second.get()));
  TStorage* result = sub.get();
  m_subs[name] = std::move(sub);
  return result;
}

void TStorage::CloseStream(const QString& name) {
  // Commits only when a stream of that name was open.
  if (m_streams.erase(name)) changed();
}

void TStorage::CloseSub(const QString& name) {
  if (m_subs.erase(name)) changed();
}

void TStorage::Commit() {
  requireCreated();
  TStorage* r = root();
  // Called on any level, this writes the whole root tree. The old descriptor is closed only after
  // the new file is locked; if writeFile throws, the old lock stays.
  int fd = writeFile(r->m_fileName, *r->m_tree);
  if (r->m_lockFd >= 0) ::close(r->m_lockFd);
  r->m_lockFd = fd;
}

void TStorage::closeAll() {
  m_streams.clear();
  m_subs.clear();
}

void TStorage::RollBack() {
  requireCreated();
  TStorage* r = root();
  // Every stream and sub-storage of the root is destroyed before the file is read again.
  r->closeAll();
  r->loadTree();
  // m_root must follow the newly read tree, since the old nodes are gone.
  r->m_root = r->m_tree.get();
}

void TStorage::Dir(QStringList& list, TWhats whats, const QString& mask) const {
  requireCreated();
  list.clear();
  // The wildcard pattern must match the whole name. wdLockBytes and wdUnknown list nothing.
  QRegularExpression pattern(QRegularExpression::wildcardToRegularExpression(mask));
  for (const auto& [name, node] : m_root->children) {
    bool kind = whats == wdStorage ? node->isStorage : whats == wdStream ? !node->isStorage : false;
    if (kind && pattern.match(name).hasMatch()) list.append(name);
  }
}

bool TStorage::NameExists(const QString& name) const {
  requireCreated();
  // Names are compared exactly.
  return m_root->children.count(name) != 0;
}

namespace {
// Copies the node and, recursively, all of its children.
std::unique_ptr<StorageNode> copyNode(const StorageNode& node) {
  auto copy = std::make_unique<StorageNode>();
  copy->isStorage = node.isStorage;
  copy->data = node.data;
  for (const auto& [name, child] : node.children) copy->children[name] = copyNode(*child);
  return copy;
}
}  // namespace

void TStorage::CopyTo(TStorage& target) const {
  requireCreated();
  target.requireCreated();
  // Open objects of the target with a copied name are destroyed, and those elements are replaced;
  // the target's other elements stay.
  for (const auto& [name, child] : m_root->children) {
    target.m_streams.erase(name);
    target.m_subs.erase(name);
    target.m_root->children[name] = copyNode(*child);
  }
  // A single change at the end commits the target's root in direct mode.
  target.changed();
}

void TStorage::DestroyElement(const QString& name) {
  requireCreated();
  m_streams.erase(name);
  m_subs.erase(name);
  // Open objects of the name are closed before the element is removed; a missing name still fails
  // with "file not found".
  if (m_root->children.erase(name) == 0) storageError("file not found");
  changed();
}

}  // namespace nx::desk
