/*
 * Keeps the provider's answers in a hash by row number and serves the view from it. entry() is
 * where the provider is called; rowData(), thumbnail() and markShown() go through it and so may
 * fill a row, while setProgress(), forgetShown() and isFilled() look only at what is kept.
 * Dropping an entry also drops its scaled thumbnail and shown flag, and the dataChanged that
 * follows makes views ask again.
 */
#include "ui/playlist_model.h"

#include <algorithm>
#include <cmath>

PlaylistModel::PlaylistModel(QObject *parent) : QAbstractListModel(parent) {}

void PlaylistModel::setProvider(Provider provider) {
  m_provider = std::move(provider);
  m_entries.clear();
  if (m_count > 0) emit dataChanged(index(0), index(m_count - 1));
}

void PlaylistModel::reload(int count) {
  count = std::max(count, 0);
  // Only the tail changes: going from 10 rows to 7 removes rows 7 to 9. The count must change
  // between the begin and end calls.
  if (count > m_count) {
    beginInsertRows(QModelIndex(), m_count, count - 1);
    m_count = count;
    endInsertRows();
  } else if (count < m_count) {
    beginRemoveRows(QModelIndex(), count, m_count - 1);
    m_count = count;
    endRemoveRows();
  }
  // Cleared even when the count is unchanged, since a row number may now stand for other contents.
  m_entries.clear();
  if (m_count > 0) emit dataChanged(index(0), index(m_count - 1));
}

void PlaylistModel::refreshRow(int row) {
  if (row < 0 || row >= m_count) return;
  m_entries.remove(row);
  emit dataChanged(index(row), index(row));
}

void PlaylistModel::setProgress(int row, double progress, const QString &status) {
  if (row < 0 || row >= m_count) return;
  const auto it = m_entries.find(row);
  if (it == m_entries.end()) return;
  // Editing in place keeps the scaled thumbnail and the shown flag, which refreshRow() would
  // discard.
  it->data.progress = progress;
  it->data.status = status;
  emit dataChanged(index(row), index(row));
}

// Null for a row out of range or without a provider. The pointer leads into the hash, so use it
// before entries are added or removed.
PlaylistModel::Entry *PlaylistModel::entry(int row) const {
  if (row < 0 || row >= m_count || !m_provider) return nullptr;
  auto it = m_entries.find(row);
  if (it == m_entries.end()) {
    Entry fresh;
    fresh.data = m_provider(row);
    it = m_entries.insert(row, std::move(fresh));
  }
  return &*it;
}

PlaylistRowData PlaylistModel::rowData(int row) const {
  const Entry *e = entry(row);
  return e ? e->data : PlaylistRowData();
}

bool PlaylistModel::isFilled(int row) const { return m_entries.contains(row); }

QImage PlaylistModel::thumbnail(int row, qreal dpr) const {
  Entry *e = entry(row);
  if (!e || e->data.image.isNull()) return QImage();
  // One scaled copy is kept per row, so a change of pixel ratio scales again from the full image.
  if (e->scaled.isNull() || e->scaledDpr != dpr) {
    const QSize size(int(std::lround(kThumbWidth * dpr)), int(std::lround(kThumbHeight * dpr)));
    e->scaled = aspectFill(e->data.image, size);
    e->scaled.setDevicePixelRatio(dpr);
    e->scaledDpr = dpr;
  }
  return e->scaled;
}

bool PlaylistModel::markShown(int row) {
  Entry *e = entry(row);
  if (!e || e->shown) return false;
  e->shown = true;
  return true;
}

void PlaylistModel::forgetShown(int row) {
  const auto it = m_entries.find(row);
  if (it != m_entries.end()) it->shown = false;
}

QImage PlaylistModel::aspectFill(const QImage &image, QSize size) {
  if (image.isNull() || size.isEmpty()) return QImage();
  // A 320 × 240 image for 112 × 63 becomes 112 × 84; the crop takes 10 rows off the top and 11 off
  // the bottom.
  const QImage cover = image.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  const QRect crop((cover.width() - size.width()) / 2, (cover.height() - size.height()) / 2,
                   size.width(), size.height());
  return cover.copy(crop);
}

int PlaylistModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : m_count; }

QVariant PlaylistModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= m_count) return QVariant();
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return rowData(index.row()).title;
    case Qt::AccessibleDescriptionRole: {
      const PlaylistRowData d = rowData(index.row());
      QStringList parts{d.meta, d.duration, d.status};
      // A null QString equals an empty one, so blank parts go and leave no stray commas.
      parts.removeAll(QString());
      return parts.join(QStringLiteral(", "));
    }
    default: return QVariant();
  }
}

Qt::ItemFlags PlaylistModel::flags(const QModelIndex &index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}
