#pragma once
#include <QAbstractListModel>
#include <QHash>
#include <QImage>
#include <QString>
#include <QVector>
#include <functional>

// What one playlist row shows. The controller fills it for a row on request; texts are "" when
// there is nothing to show, `image` is null without a thumbnail.
struct PlaylistRowData {
  QString title;     // file name without extension
  QString meta;      // media facts or the upper-case extension
  QString duration;  // badge text, "" hides the badge
  double progress = 0;  // watched share 0…1 (clamped when drawn)
  bool current = false; // the row is the current item
  QString status;    // "재생 중", "일시정지됨" or ""
  QImage image;      // thumbnail, shown aspect-filled
};

// The rows of the playlist table: one per file, their contents asked from a provider the first
// time a row is needed and kept until the row is refreshed or the table reloaded. The model knows
// nothing of files; the controller owns them and answers for a row number.
class PlaylistModel : public QAbstractListModel {
  Q_OBJECT
 public:
  using Provider = std::function<PlaylistRowData(int row)>;

  static constexpr int kThumbWidth = 112;
  static constexpr int kThumbHeight = 63;

  explicit PlaylistModel(QObject *parent = nullptr);

  void setProvider(Provider provider);

  // The list now has `count` rows; every row's contents are asked again when next needed.
  // Rows are added or taken at the end, so the view keeps its selection and scroll position.
  void reload(int count);
  // Forgets row `row`'s contents (asked again when it is next painted) and repaints it if shown.
  void refreshRow(int row);
  // Updates progress and status of row `row` in place, without asking the provider. A row whose
  // contents were not asked yet is left alone (the provider answers with fresh values later).
  void setProgress(int row, double progress, const QString &status);

  // The row's contents, asked from the provider when none are kept.
  PlaylistRowData rowData(int row) const;
  // Whether the row's contents are kept (asked and not refreshed since).
  bool isFilled(int row) const;
  // The thumbnail scaled to fill 112 × 63 logical pixels at `dpr`, cropped in the middle; null
  // without an image.
  QImage thumbnail(int row, qreal dpr) const;
  // Notes that the row was painted; true the first time since its contents were (re)asked.
  bool markShown(int row);
  // The next markShown of the row answers true again.
  void forgetShown(int row);

  int rowCount(const QModelIndex &parent = QModelIndex()) const override;
  QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex &index) const override;

  // `image` scaled to cover `size` device pixels keeping its shape, the overflow cut evenly.
  static QImage aspectFill(const QImage &image, QSize size);

 private:
  struct Entry {
    PlaylistRowData data;
    bool shown = false;
    QImage scaled;  // thumbnail at `scaledDpr`
    qreal scaledDpr = 0;
  };
  Entry *entry(int row) const;

  Provider m_provider;
  int m_count = 0;
  mutable QHash<int, Entry> m_entries;
};
