// List boxes, drop-down combo boxes and report-view lists on item models.
// While redrawing is off a list gathers its changes and the view is reset
// once when redrawing comes back, so a fill of many rows costs no more than
// storing them.
#include <QAbstractListModel>
#include <QAbstractTableModel>
#include <QComboBox>
#include <QHeaderView>
#include <QListView>
#include <QMouseEvent>
#include <QPersistentModelIndex>
#include <QTreeView>
#include <algorithm>
#include <numeric>

#include "platform/ui/internal.h"

namespace {

// Case-insensitive order of sorted lists.
bool SortsBefore(const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; }

// ---- batches: while redrawing is off, every change of a model is one reset

template <class Model>
class BatchingModel : public Model {
 public:
  // Switched on by SetRedraw(false). While it is set, changes must go through BeginBatchChange
  // instead of the row and column signals of Qt's models.
  bool batching = false;
  // Keeps beginResetModel and endResetModel paired, however many changes a batch holds.
  bool resetBegun = false;

  // The first change of a batch begins the reset that its end finishes.
  void BeginBatchChange() {
    // This must run before the data changes, since Qt expects to hear of a reset ahead of it.
    // Later calls in the same batch do nothing.
    if (!resetBegun) {
      this->beginResetModel();
      resetBegun = true;
    }
  }
  // Ends a batch; true when the view was reset.
  bool EndBatch() {
    batching = false;
    // A batch without a model change sends no reset, so the view keeps its selection and scroll
    // position.
    if (!resetBegun) return false;
    resetBegun = false;
    this->endResetModel();
    return true;
  }
};

// ---- list box and combo box items

class ListModel : public BatchingModel<QAbstractListModel> {
 public:
  // The three vectors run in parallel, one entry per item. Insert, Remove and Clear change them
  // together, and the other methods index all of them with the same row.
  std::vector<QString> texts;
  std::vector<int32_t> values;
  std::vector<QString> details;  // a second line shown under an item's text

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : static_cast<int>(texts.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= static_cast<int>(texts.size())) return {};
    const size_t row = static_cast<size_t>(index.row());
    // An item "Alpha" with the detail "2 files" is displayed as "Alpha", a line break and "2
    // files". Press-and-hold reads this role and so shows both lines, while GetItemText returns
    // the first part alone.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
      return details[row].isEmpty() ? texts[row] : texts[row] + QLatin1Char('\n') + details[row];
    return {};
  }

  // Sorted insertion ignores `index` and puts the text after its equals: "APPLE" goes to position
  // 1 in {"Apple", "beta"}. Unsorted, an index out of range, such as the -1 from AddString,
  // appends. Returns the position actually used.
  int Insert(int index, const QString& text, bool sorted) {
    if (sorted)
      index = static_cast<int>(std::upper_bound(texts.begin(), texts.end(), text, SortsBefore) - texts.begin());
    else if (index < 0 || index > static_cast<int>(texts.size()))
      index = static_cast<int>(texts.size());
    // Inside a batch the view is told only that a reset has begun; outside one, the row signals
    // must surround the change to the three vectors.
    if (batching) {
      BeginBatchChange();
    } else {
      beginInsertRows(QModelIndex(), index, index);
    }
    texts.insert(texts.begin() + index, text);
    values.insert(values.begin() + index, 0);
    details.insert(details.begin() + index, QString());
    if (!batching) endInsertRows();
    return index;
  }
  bool Remove(int index) {
    if (index < 0 || index >= static_cast<int>(texts.size())) return false;
    if (batching)
      BeginBatchChange();
    else
      beginRemoveRows(QModelIndex(), index, index);
    texts.erase(texts.begin() + index);
    values.erase(values.begin() + index);
    details.erase(details.begin() + index);
    if (!batching) endRemoveRows();
    return true;
  }
  void Clear() {
    if (batching)
      BeginBatchChange();
    else
      beginResetModel();
    texts.clear();
    values.clear();
    details.clear();
    if (!batching) endResetModel();
  }
};

// ---- list box

class ListBoxView : public QListView {
 public:
  explicit ListBoxView(QWidget* parent) : QListView(parent) {}
  ListModel model;
  // Set while code, not the user, changes the selection, so that the selectionChanged handler
  // sends no LBN_SELCHANGE.
  bool programmatic = false;
  // -2 means that nothing was asked for, -1 that the selection is to be empty, and 0 or more is
  // the row to select when the batch ends.
  int pendingSel = -2;  // a selection asked for during a batch
};

// The cast is unchecked. It relies on CreateListBox having set the control up with a ListBoxView.
ListBoxView* ListBoxOf(const ListBoxControl* c) { return static_cast<ListBoxView*>(c->Widget()); }

// Selects one row, or clears the selection for a negative one. It does not silence the view's
// handlers: callers acting for the program set `programmatic` around it, and those acting for the
// user leave it off so that the handlers run.
void SelectRow(QAbstractItemView* view, QAbstractItemModel* model, int row) {
  if (row < 0) {
    view->selectionModel()->clearSelection();
    // clearSelection() leaves the current index where it was, so it is cleared as well.
    view->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    return;
  }
  QModelIndex idx = model->index(row, 0);
  view->selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  view->scrollTo(idx);
}

int SelectedRow(const QAbstractItemView* view) {
  // In a list view a selected row yields one index per column. With single selection they share a
  // row, so the first is enough.
  const QModelIndexList rows = view->selectionModel()->selectedIndexes();
  return rows.isEmpty() ? -1 : rows.first().row();
}

// ---- list view

class ListViewModel : public BatchingModel<QAbstractTableModel> {
 public:
  std::vector<QString> headers;
  // Starts with one column, so cells[0] exists before any InsertColumn. InsertItem and the size
  // hint use it without a check, and so it must never be removed.
  std::vector<std::vector<QString>> cells{1};  // by sub-item; 0 is the item text
  std::vector<int32_t> values;
  // Per row: 0 for no box, 1 for an empty box and 2 for a ticked one.
  std::vector<uint8_t> stateImage;
  bool checkBoxes = false;
  unsigned checkChanges = 0;  // every change of a box, to tell a tap that changed one
  int wrapWidth = 0;          // rows wrap their text at this width (0: one line each)

  // `values` has exactly one entry per row, whatever the number of columns, so it serves as the
  // row count.
  int Rows() const { return static_cast<int>(values.size()); }
  int rowCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : Rows(); }
  int columnCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : static_cast<int>(headers.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    const size_t row = static_cast<size_t>(index.row()), col = static_cast<size_t>(index.column());
    if (row >= values.size()) return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return col < cells.size() ? cells[col][row] : QString();
    // Only column 0 gives a height, and only after the header has reported a width; otherwise the
    // view falls back to its own size for the row.
    if (role == Qt::SizeHintRole && wrapWidth > 0 && col == 0) {
      // Wrapped rows are as high as their text needs at the column's width.
      const QFontMetrics fm(SystemFont());
      // With boxes, a column of 200 leaves 174 for the text; without them, 192. The floor of 16
      // keeps the wrapping rectangle from turning empty or negative in a very narrow column.
      const int room = std::max(wrapWidth - (checkBoxes ? 26 : 8), 16);
      const int height = fm.boundingRect(QRect(0, 0, room, 1 << 20), Qt::TextWordWrap, cells[0][row]).height();
      // The font's height is the least a row gets, so an item with an empty text still takes up a
      // line.
      return QSize(wrapWidth, std::max(height, fm.height()) + 2);
    }
    if (role == Qt::CheckStateRole && checkBoxes && col == 0) return stateImage[row] == 2 ? Qt::Checked : Qt::Unchecked;
    return {};
  }
  // The path for ticks made by the user, whether from Qt's own handling of the box, a tap on the
  // row or UserToggleCheck. Anything but the check state of column 0 is refused, and so is
  // everything while boxes are off.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    if (role != Qt::CheckStateRole || !index.isValid() || index.column() != 0 || !checkBoxes) return false;
    // mouseReleaseEvent compares this counter before and after Qt's handling to see whether the
    // box has already changed.
    ++checkChanges;
    stateImage[static_cast<size_t>(index.row())] = value.toInt() == Qt::Checked ? 2 : 1;
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Without this flag Qt would draw the box but ignore taps on it.
    if (checkBoxes && index.column() == 0) f |= Qt::ItemIsUserCheckable;
    return f;
  }
  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    if (o == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < static_cast<int>(headers.size()))
      return headers[static_cast<size_t>(section)];
    if (o == Qt::Horizontal && role == Qt::TextAlignmentRole)
      return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
  }

  // Qt keeps the begin and end functions protected. These wrappers let the ListViewControl methods
  // announce their changes from outside the model.
  void BeginReset() { beginResetModel(); }
  void EndReset() { endResetModel(); }
  void BeginInsertColumn(int i) { beginInsertColumns(QModelIndex(), i, i); }
  void EndInsertColumn() { endInsertColumns(); }
  void BeginRemoveColumn(int i) { beginRemoveColumns(QModelIndex(), i, i); }
  void EndRemoveColumn() { endRemoveColumns(); }
  // Call this before touching the row vectors and EndRowChange with the same `insert` afterwards.
  // In a batch the first call opens the reset, and EndBatch, not EndRowChange, closes it.
  void BeginRowChange(int first, int last, bool insert) {
    if (batching)
      BeginBatchChange();
    else if (insert)
      beginInsertRows(QModelIndex(), first, last);
    else
      beginRemoveRows(QModelIndex(), first, last);
  }
  void EndRowChange(bool insert) {
    if (batching) return;
    if (insert)
      endInsertRows();
    else
      endRemoveRows();
  }
  void Changed(int row, int column, int role) {
    // With a reset pending the view must not be told of single cells, as its idea of the rows may
    // no longer match the model's.
    if (batching) return;
    QModelIndex i = index(row, column);
    emit dataChanged(i, i, {role});
  }
};

class ListViewWidget : public QTreeView {
 public:
  explicit ListViewWidget(QWidget* parent) : QTreeView(parent) {}
  ListViewModel model;
  bool wrapsItems = false;  // no column headers: rows wrap their text
  // Row heights follow the column's width when rows wrap.
  void RelayoutRows() { scheduleDelayedItemsLayout(); }
  uint32_t exStyle = 0;
  // The row last clicked or selected, or -1. It is kept apart from the selection, so deselecting a
  // row leaves it in place.
  int selectionMark = -1;
  // Set while code changes the selection; the selectionChanged handler then leaves selectionMark
  // alone.
  bool programmatic = false;

 protected:
  // A tap anywhere on a row with a box ticks it, not only a tap on the box:
  // the box alone is too small a target for a finger.
  void mouseReleaseEvent(QMouseEvent* e) override {
    // A tap on the box itself lets Qt toggle it, which moves the counter, say from 4 to 5, and the
    // toggle below is skipped. A tap on the text leaves it at 4, and the toggle happens here.
    // Without the comparison a tap on the box would tick it and untick it again.
    const unsigned before = model.checkChanges;
    const QModelIndex at = indexAt(e->position().toPoint());
    QTreeView::mouseReleaseEvent(e);
    if (model.checkBoxes && at.isValid() && e->button() == Qt::LeftButton && model.checkChanges == before &&
        at == pressedAt_) {
      const QModelIndex item = model.index(at.row(), 0);
      model.setData(item, model.data(item, Qt::CheckStateRole).toInt() == Qt::Checked ? Qt::Unchecked : Qt::Checked,
                    Qt::CheckStateRole);
    }
  }
  void mousePressEvent(QMouseEvent* e) override {
    // Remembered so that the release counts as a tap only on the same cell; a press that slides to
    // another row ticks nothing.
    pressedAt_ = indexAt(e->position().toPoint());
    QTreeView::mousePressEvent(e);
  }

 private:
  // A persistent index follows its row if rows are inserted between press and release, and turns
  // invalid if the row goes away.
  QPersistentModelIndex pressedAt_;
};

// The unchecked cast holds because CreateListView sets the control up with a ListViewWidget.
ListViewWidget* ViewOf(const ListViewControl* c) { return static_cast<ListViewWidget*>(c->Widget()); }

int TextWidth(const QFontMetrics& fm, const QString& s) { return fm.horizontalAdvance(s); }

// Width of the widest of `texts`. Large lists measure only their longest
// texts, which keeps a re-fit of 200,000 rows in the milliseconds.
int WidestText(const QFontMetrics& fm, const std::vector<QString>& texts) {
  // Up to 2000 texts are each measured, so the result is exact. Beyond that, the number of
  // characters stands in for the width, and just the 256 longest texts are measured.
  constexpr size_t kMeasureAll = 2000;
  constexpr size_t kLongest = 256;
  int widest = 0;
  if (texts.size() <= kMeasureAll) {
    for (const QString& s : texts) widest = std::max(widest, TextWidth(fm, s));
    return widest;
  }
  // Row numbers are rearranged instead of the strings, so the list itself stays untouched.
  std::vector<uint32_t> order(texts.size());
  std::iota(order.begin(), order.end(), 0u);
  // nth_element gathers the longest texts at the front, in no particular order, without the cost
  // of a full sort. It needs more than kLongest entries, which the early return for small lists
  // guarantees.
  std::nth_element(order.begin(), order.begin() + kLongest, order.end(),
                   [&](uint32_t a, uint32_t b) { return texts[a].size() > texts[b].size(); });
  for (size_t i = 0; i < kLongest; ++i) widest = std::max(widest, TextWidth(fm, texts[order[i]]));
  return widest;
}

}  // namespace

// ---------------------------------------------------------------------------
// ListBoxControl

int ListBoxControl::AddString(std::u16string_view text) {
  // The style is read on each call. With LBS_SORT the returned index is the sorted place, not the
  // end of the list, so callers should use it for SetItemData.
  return ListBoxOf(this)->model.Insert(-1, ToQ(text), Style() & LBS_SORT);
}

int ListBoxControl::InsertString(int index, std::u16string_view text) {
  // The given position is used even in a list with LBS_SORT. Sorted insertion searches by halves,
  // so an item put out of order here can affect where later AddString calls land.
  return ListBoxOf(this)->model.Insert(index, ToQ(text), false);
}

bool ListBoxControl::DeleteString(int index) { return ListBoxOf(this)->model.Remove(index); }

void ListBoxControl::ResetContent() { ListBoxOf(this)->model.Clear(); }

// Counts what is stored, so it is also right in the middle of a batch.
int ListBoxControl::GetCount() const { return ListBoxOf(this)->model.rowCount(); }

bool ListBoxControl::SetItemData(int index, int32_t data) {
  auto& m = ListBoxOf(this)->model;
  if (index < 0 || index >= m.rowCount()) return false;
  m.values[static_cast<size_t>(index)] = data;
  return true;
}

bool ListBoxControl::SetItemDetail(int index, std::u16string_view detail) {
  auto& m = ListBoxOf(this)->model;
  if (index < 0 || index >= m.rowCount()) return false;
  m.details[static_cast<size_t>(index)] = ToQ(detail);
  if (!m.batching) emit m.dataChanged(m.index(index), m.index(index), {Qt::DisplayRole});
  return true;
}

int32_t ListBoxControl::GetItemData(int index) const {
  auto& m = ListBoxOf(this)->model;
  // LB_ERR can also be a stored value, so callers that need to tell the two apart must check the
  // index themselves.
  if (index < 0 || index >= m.rowCount()) return LB_ERR;
  return m.values[static_cast<size_t>(index)];
}

int ListBoxControl::GetTextLen(int index) const {
  auto& m = ListBoxOf(this)->model;
  if (index < 0 || index >= m.rowCount()) return LB_ERR;
  return static_cast<int>(m.texts[static_cast<size_t>(index)].size());
}

std::u16string ListBoxControl::GetItemText(int index) const {
  auto& m = ListBoxOf(this)->model;
  if (index < 0 || index >= m.rowCount()) return {};
  return FromQ(m.texts[static_cast<size_t>(index)]);
}

int ListBoxControl::GetCurSel() const {
  ListBoxView* v = ListBoxOf(this);
  // The view cannot show a selection while a reset is pending, so the one asked for is reported,
  // including -1 for an empty one.
  if (v->model.batching && v->pendingSel != -2) return v->pendingSel;
  return SelectedRow(v);
}

int ListBoxControl::SetCurSel(int index) {
  ListBoxView* v = ListBoxOf(this);
  const bool valid = index >= 0 && index < v->model.rowCount();
  // Until the batch has its first change, the view and the model still agree and the selection can
  // be made at once. After that it has to wait for SetRedraw(true).
  if (v->model.batching && v->model.resetBegun) {
    v->pendingSel = valid ? index : -1;
    return valid ? index : LB_ERR;
  }
  v->programmatic = true;
  SelectRow(v, &v->model, valid ? index : -1);
  v->programmatic = false;
  return valid ? index : LB_ERR;
}

void ListBoxControl::SetRedraw(bool redraw) {
  ListBoxView* v = ListBoxOf(this);
  if (!redraw) {
    // A repeated SetRedraw(false) changes nothing, so it cannot drop a selection already waiting.
    // Calls do not nest: one SetRedraw(true) ends the batch.
    if (!v->model.batching) {
      v->model.batching = true;
      v->pendingSel = -2;
      v->setUpdatesEnabled(false);
    }
    return;
  }
  if (!v->model.batching) return;
  const int pending = v->pendingSel;
  v->programmatic = true;
  // The reset must finish before the pending row is selected, because it empties the selection and
  // makes the view read the rows anew. That is also why a pending -1 needs no further step.
  v->model.EndBatch();
  v->pendingSel = -2;
  if (pending >= 0) SelectRow(v, &v->model, pending);
  v->programmatic = false;
  v->setUpdatesEnabled(true);
}

void ListBoxControl::UserSelect(int index) {
  ListBoxView* v = ListBoxOf(this);
  if (!IsVisible() || !v->isEnabled() || index < 0 || index >= v->model.rowCount()) return;
  // With `programmatic` off, a change of selection sends LBN_SELCHANGE. Choosing the row that is
  // already selected changes nothing and so sends nothing.
  SelectRow(v, &v->model, index);  // notifies through the selection model
}

void ListBoxControl::UserDoubleClick(int index) {
  ListBoxView* v = ListBoxOf(this);
  if (!IsVisible() || !v->isEnabled() || index < 0 || index >= v->model.rowCount()) return;
  // The selection comes first, so the dialog hears LBN_SELCHANGE, if the row changed, before
  // LBN_DBLCLK, and GetCurSel already gives the new row.
  UserSelect(index);
  if (Style() & LBS_NOTIFY) NotifyCommand(this, LBN_DBLCLK);
}

std::unique_ptr<Window> CreateListBox(Window* dialog, const ControlTemplate& t) {
  auto c = std::make_unique<ListBoxControl>();
  auto* v = new ListBoxView(dialog->Impl().client);
  // setModel() makes a new selection model, so it has to come before the connection to
  // selectionChanged below.
  v->setModel(&v->model);
  // Items wrap their words: a list box holds names and messages the user must
  // be able to read whole (long array names, rule messages).
  v->setWordWrap(true);
  v->setTextElideMode(Qt::ElideNone);
  v->setResizeMode(QListView::Adjust);
  // The filter sits on the viewport because that is the widget that gets the mouse events of a Qt
  // item view, and indexAt() expects viewport coordinates.
  InstallPressAndHold(v->viewport(), [v](QPoint pos) {
    const QModelIndex idx = v->indexAt(pos);
    return idx.isValid() ? v->model.data(idx, Qt::DisplayRole).toString() : QString();
  });
  v->setSelectionMode(QAbstractItemView::SingleSelection);
  v->setEditTriggers(QAbstractItemView::NoEditTriggers);
  v->setFrameShape((t.style & WS_BORDER) ? QFrame::StyledPanel : QFrame::NoFrame);
  v->setVerticalScrollBarPolicy((t.style & WS_VSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  v->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The handlers keep this raw pointer. It stays good when the unique_ptr is returned, since only
  // ownership moves and not the control.
  Window* self = c.get();
  // Read once, at creation; a later change of style does not alter what the handlers below send.
  const bool notify = t.style & LBS_NOTIFY;
  QObject::connect(v->selectionModel(), &QItemSelectionModel::selectionChanged, [self, v, notify] {
    if (!v->programmatic && notify) NotifyCommand(self, LBN_SELCHANGE);
  });
  QObject::connect(v, &QAbstractItemView::doubleClicked, [self, notify] {
    if (notify) NotifyCommand(self, LBN_DBLCLK);
  });
  // Item texts are read through the list functions; the window text stays empty.
  c->Impl().getText = [] { return std::u16string(); };
  c->Impl().setText = [](std::u16string_view) {};
  SetupControl(c.get(), dialog, t, u"LISTBOX", v);
  return c;
}

// ---------------------------------------------------------------------------
// ComboBoxControl

namespace {
class ComboWidget : public QComboBox {
 public:
  explicit ComboWidget(QWidget* parent) : QComboBox(parent) {}
  ListModel model;
};
ComboWidget* ComboOf(const ComboBoxControl* c) { return static_cast<ComboWidget*>(c->Widget()); }
}  // namespace

int ComboBoxControl::AddString(std::u16string_view text) {
  ComboWidget* w = ComboOf(this);
  // A QComboBox may select an item on its own when the first one arrives. The earlier index shows
  // whether a selection existed, so one that was there is kept.
  const int before = w->currentIndex();
  int index = w->model.Insert(-1, ToQ(text), Style() & CBS_SORT);
  // Adding items selects nothing on the handheld.
  if (before < 0 && w->currentIndex() != -1) w->setCurrentIndex(-1);
  return index;
}

void ComboBoxControl::ResetContent() {
  ComboWidget* w = ComboOf(this);
  w->model.Clear();
  w->setCurrentIndex(-1);
}

int ComboBoxControl::GetCount() const { return ComboOf(this)->model.rowCount(); }

bool ComboBoxControl::SetItemData(int index, int32_t data) {
  auto& m = ComboOf(this)->model;
  if (index < 0 || index >= m.rowCount()) return false;
  m.values[static_cast<size_t>(index)] = data;
  return true;
}

int32_t ComboBoxControl::GetItemData(int index) const {
  auto& m = ComboOf(this)->model;
  if (index < 0 || index >= m.rowCount()) return LB_ERR;
  return m.values[static_cast<size_t>(index)];
}

std::u16string ComboBoxControl::GetItemText(int index) const {
  auto& m = ComboOf(this)->model;
  if (index < 0 || index >= m.rowCount()) return {};
  return FromQ(m.texts[static_cast<size_t>(index)]);
}

int ComboBoxControl::GetCurSel() const { return ComboOf(this)->currentIndex(); }

int ComboBoxControl::SetCurSel(int index) {
  ComboWidget* w = ComboOf(this);
  const bool valid = index >= 0 && index < w->model.rowCount();
  // setCurrentIndex(-1) leaves the box without a choice. No CBN_SELCHANGE follows, because the
  // handler listens to `activated`, which Qt sends only for the user's choices.
  w->setCurrentIndex(valid ? index : -1);
  return valid ? index : LB_ERR;
}

void ComboBoxControl::UserSelect(int index) {
  ComboWidget* w = ComboOf(this);
  if (!IsVisible() || !w->isEnabled() || index < 0 || index >= w->model.rowCount()) return;
  w->setCurrentIndex(index);
  // Sent by hand, as setCurrentIndex does not raise `activated`. Unlike the list box, this
  // notifies even when the same item is chosen again.
  NotifyCommand(this, CBN_SELCHANGE);
}

std::unique_ptr<Window> CreateComboBox(Window* dialog, const ControlTemplate& t) {
  auto c = std::make_unique<ComboBoxControl>();
  auto* w = new ComboWidget(dialog->Impl().client);
  w->setModel(&w->model);
  w->setEditable(false);
  // The template's height decides how many rows drop down, at 16 pixels each: 80 pixels give 5
  // rows, and 30 give 1, which is raised to 3.
  w->setMaxVisibleItems(std::max(3, DialogUnitsToPixelsY(t.cy) / 16));
  Window* self = c.get();
  // Only the user's choice notifies, as on the handheld.
  QObject::connect(w, QOverload<int>::of(&QComboBox::activated), [self] { NotifyCommand(self, CBN_SELCHANGE); });
  c->Impl().getText = [w] { return FromQ(w->currentText()); };
  c->Impl().setText = [](std::u16string_view) {};
  SetupControl(c.get(), dialog, t, u"COMBOBOX", w);
  // The template's height is that of the dropped list; the closed box is one line.
  w->setGeometry(DialogUnitsToPixelsX(t.x), DialogUnitsToPixelsY(t.y), DialogUnitsToPixelsX(t.cx), 24);
  w->setCurrentIndex(-1);
  return c;
}

// ---------------------------------------------------------------------------
// ListViewControl

void ListViewControl::SetExtendedStyle(uint32_t exStyle) {
  ListViewWidget* v = ViewOf(this);
  v->exStyle = exStyle;
  const bool checks = exStyle & LVS_EX_CHECKBOXES;
  // Other style bits are merely stored for ExtendedStyle(); this one changes the model.
  if (checks != v->model.checkBoxes) {
    if (!v->model.batching) v->model.BeginReset();
    v->model.checkBoxes = checks;
    // Turning boxes on gives rows without a state an empty box and keeps existing states. Turning
    // them off sets all to 0, so ticks do not survive switching off and on again.
    for (auto& s : v->model.stateImage) s = checks ? (s == 0 ? 1 : s) : 0;
    if (!v->model.batching)
      v->model.EndReset();
    else
      v->model.BeginBatchChange();
  }
}

uint32_t ListViewControl::ExtendedStyle() const { return ViewOf(this)->exStyle; }

void ListViewControl::SetItemCountHint(int count) {
  // Only reserves memory to save regrowth during a large fill; no rows appear, and the real count
  // may differ from the hint.
  if (count <= 0) return;
  auto& m = ViewOf(this)->model;
  m.values.reserve(static_cast<size_t>(count));
  m.stateImage.reserve(static_cast<size_t>(count));
  for (auto& c : m.cells) c.reserve(static_cast<size_t>(count));
}

int ListViewControl::InsertColumn(int index, std::u16string_view header, int width) {
  ListViewWidget* v = ViewOf(this);
  auto& m = v->model;
  if (index < 0) return -1;
  // A position past the end appends: asking for 9 in a list of two columns inserts at 2, and 2 is
  // returned.
  index = std::min(index, static_cast<int>(m.headers.size()));
  if (!m.batching) m.BeginInsertColumn(index);
  m.headers.insert(m.headers.begin() + index, ToQ(header));
  while (m.cells.size() < m.headers.size()) m.cells.emplace_back(m.values.size());
  if (!m.batching)
    m.EndInsertColumn();
  else
    m.BeginBatchChange();
  v->header()->resizeSection(index, std::max(width, 0));
  v->setColumnWidth(index, std::max(width, 0));
  // A list without headers is a list of short texts (alternatives): its one
  // column fills the view and long names wrap instead of running off it.
  if (v->wrapsItems && m.headers.size() == 1) v->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  return index;
}

bool ListViewControl::DeleteColumn(int index) {
  ListViewWidget* v = ViewOf(this);
  auto& m = v->model;
  if (index < 0 || index >= static_cast<int>(m.headers.size())) return false;
  if (!m.batching)
    m.BeginRemoveColumn(index);
  else
    m.BeginBatchChange();
  m.headers.erase(m.headers.begin() + index);
  // Column 0 holds the items' own texts, and the rest of the code relies on it being there, so its
  // cells stay even when its header is deleted.
  if (index > 0 && index < static_cast<int>(m.cells.size())) m.cells.erase(m.cells.begin() + index);
  if (!m.batching) m.EndRemoveColumn();
  return true;
}

int ListViewControl::GetColumnCount() const { return static_cast<int>(ViewOf(this)->model.headers.size()); }

std::u16string ListViewControl::GetColumnText(int index) const {
  auto& m = ViewOf(this)->model;
  if (index < 0 || index >= static_cast<int>(m.headers.size())) return {};
  return FromQ(m.headers[static_cast<size_t>(index)]);
}

int ListViewControl::GetColumnWidth(int index) const {
  if (index < 0 || index >= GetColumnCount()) return 0;
  // The width comes from the view, so it includes changes the user made by dragging the header.
  return ViewOf(this)->columnWidth(index);
}

bool ListViewControl::SetColumnWidth(int index, int width) {
  ListViewWidget* v = ViewOf(this);
  auto& m = v->model;
  if (index < 0 || index >= static_cast<int>(m.headers.size())) return false;
  if (width == LVSCW_AUTOSIZE || width == LVSCW_AUTOSIZE_USEHEADER) {
    QFontMetrics fm(v->font());
    // A heading without stored cells measures 0 here and gets its width from the margins and, if
    // asked for, the header.
    int w = static_cast<size_t>(index) < m.cells.size() ? WidestText(fm, m.cells[static_cast<size_t>(index)]) : 0;
    w += 12;  // the cell's margins
    // Column 0 also needs room for the box. With a widest text of 80 it gets 80 + 12 + 20 = 112;
    // under LVSCW_AUTOSIZE_USEHEADER a heading of 100 raises that to 116.
    if (index == 0 && m.checkBoxes) w += 20;
    if (width == LVSCW_AUTOSIZE_USEHEADER) {
      w = std::max(w, fm.horizontalAdvance(m.headers[static_cast<size_t>(index)]) + 16);
      // The last column fills what is left of the list.
      if (index == static_cast<int>(m.headers.size()) - 1) {
        // With 240 pixels in view and 150 taken by the columns before it, the last one gets at
        // least 90, or more if its texts need it.
        int used = 0;
        for (int i = 0; i < index; ++i) used += v->columnWidth(i);
        w = std::max(w, v->viewport()->width() - used);
      }
    }
    width = w;
  }
  v->setColumnWidth(index, std::max(width, 0));
  return true;
}

int ListViewControl::InsertItem(int index, std::u16string_view text, int32_t data) {
  ListViewWidget* v = ViewOf(this);
  auto& m = v->model;
  if (index < 0) return -1;
  index = std::min(index, m.Rows());
  m.BeginRowChange(index, index, true);
  const size_t at = static_cast<size_t>(index);
  // Appending, the usual case in a fill, avoids the shifting insert. Both branches must add one
  // entry to every cell column, to `values` and to `stateImage`, or rows would no longer line up.
  if (at == m.values.size()) {
    m.cells[0].push_back(ToQ(text));
    for (size_t c = 1; c < m.cells.size(); ++c) m.cells[c].emplace_back();
    m.values.push_back(data);
    m.stateImage.push_back(m.checkBoxes ? 1 : 0);
  } else {
    m.cells[0].insert(m.cells[0].begin() + index, ToQ(text));
    for (size_t c = 1; c < m.cells.size(); ++c) m.cells[c].insert(m.cells[c].begin() + index, QString());
    m.values.insert(m.values.begin() + index, data);
    m.stateImage.insert(m.stateImage.begin() + index, m.checkBoxes ? 1 : 0);
    // The mark follows its item: with the mark on row 5, an insertion at row 2 moves it to 6.
    if (v->selectionMark >= index) ++v->selectionMark;
  }
  m.EndRowChange(true);
  return index;
}

bool ListViewControl::SetItemText(int item, int subItem, std::u16string_view text) {
  auto& m = ViewOf(this)->model;
  if (item < 0 || item >= m.Rows() || subItem < 0) return false;
  if (subItem >= static_cast<int>(m.cells.size())) {
    if (subItem >= std::max<int>(1, static_cast<int>(m.headers.size()))) return false;
    while (static_cast<int>(m.cells.size()) <= subItem) m.cells.emplace_back(m.values.size());
  }
  m.cells[static_cast<size_t>(subItem)][static_cast<size_t>(item)] = ToQ(text);
  m.Changed(item, subItem, Qt::DisplayRole);
  return true;
}

std::u16string ListViewControl::GetItemText(int item, int subItem) const {
  auto& m = ViewOf(this)->model;
  if (item < 0 || item >= m.Rows() || subItem < 0 || subItem >= static_cast<int>(m.cells.size())) return {};
  return FromQ(m.cells[static_cast<size_t>(subItem)][static_cast<size_t>(item)]);
}

int32_t ListViewControl::GetItemData(int item) const {
  // -1 stands for a missing item, but may also be stored data. The overload with a reference tells
  // the two apart through its return value.
  int32_t data = -1;
  return GetItemData(item, data) ? data : -1;
}

bool ListViewControl::GetItemData(int item, int32_t& data) const {
  auto& m = ViewOf(this)->model;
  if (item < 0 || item >= m.Rows()) return false;
  data = m.values[static_cast<size_t>(item)];
  return true;
}

bool ListViewControl::DeleteAllItems() {
  ListViewWidget* v = ViewOf(this);
  auto& m = v->model;
  if (!m.batching)
    m.BeginReset();
  else
    m.BeginBatchChange();
  // The columns themselves stay, each now empty, so that cells[0] still exists for the next
  // InsertItem.
  for (auto& c : m.cells) c.clear();
  m.values.clear();
  m.stateImage.clear();
  v->selectionMark = -1;
  if (!m.batching) m.EndReset();
  return true;
}

int ListViewControl::GetItemCount() const { return ViewOf(this)->model.Rows(); }

int ListViewControl::FindItemByData(int32_t data) const {
  // A linear search that returns the first match when several items carry the same data.
  auto& d = ViewOf(this)->model.values;
  auto it = std::find(d.begin(), d.end(), data);
  return it == d.end() ? -1 : static_cast<int>(it - d.begin());
}

bool ListViewControl::SetItemState(int item, unsigned state, unsigned mask) {
  ListViewWidget* v = ViewOf(this);
  auto& m = v->model;
  // -1 stands for all items, but has an effect only when it clears LVIS_SELECTED; the other parts
  // below skip it.
  if (item < -1 || item >= m.Rows()) return false;
  // Selection and focus live in the view, which knows no new rows until the reset is done. So this
  // call ends the batch for good, and a fill that continues after it updates the view row by row.
  if (m.batching) SetRedraw(true);
  v->programmatic = true;
  if (mask & LVIS_SELECTED) {
    if (item == -1) {
      if (!(state & LVIS_SELECTED)) v->selectionModel()->clearSelection();
    } else {
      QModelIndex idx = m.index(item, 0);
      if (state & LVIS_SELECTED) {
        v->selectionModel()->select(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        v->selectionMark = item;
      } else {
        v->selectionModel()->select(idx, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
      }
    }
  }
  if ((mask & LVIS_FOCUSED) && item >= 0) {
    if (state & LVIS_FOCUSED)
      v->selectionModel()->setCurrentIndex(m.index(item, 0), QItemSelectionModel::NoUpdate);
    else if (v->currentIndex().row() == item)
      v->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
  }
  if ((mask & LVIS_STATEIMAGEMASK) && item >= 0) {
    // Bits 12 to 15 hold the state image, so 0x2000 becomes 2, a ticked box. The value is written
    // directly and not through setData, so checkChanges does not move.
    m.stateImage[static_cast<size_t>(item)] = static_cast<uint8_t>((state & LVIS_STATEIMAGEMASK) >> 12);
    m.Changed(item, 0, Qt::CheckStateRole);
  }
  v->programmatic = false;
  return true;
}

unsigned ListViewControl::GetItemState(int item, unsigned mask) const {
  ListViewWidget* v = ViewOf(this);
  auto& m = v->model;
  if (item < 0 || item >= m.Rows()) return 0;
  unsigned state = 0;
  // During a batch the view's selection may refer to old rows, so only the state image is
  // reported.
  if (!m.batching) {
    if (v->selectionModel()->isRowSelected(item, QModelIndex())) state |= LVIS_SELECTED;
    if (v->currentIndex().isValid() && v->currentIndex().row() == item) state |= LVIS_FOCUSED;
  }
  state |= INDEXTOSTATEIMAGEMASK(m.stateImage[static_cast<size_t>(item)]);
  return state & mask;
}

int ListViewControl::GetSelectionMark() const {
  ListViewWidget* v = ViewOf(this);
  // The mark can point past the end when the list has become shorter; then there is none.
  return v->selectionMark < v->model.Rows() ? v->selectionMark : -1;
}

int ListViewControl::GetNextSelected() const {
  ListViewWidget* v = ViewOf(this);
  if (v->model.batching) return -1;
  return SelectedRow(v);
}

bool ListViewControl::EnsureVisible(int item) {
  ListViewWidget* v = ViewOf(this);
  if (item < 0 || item >= v->model.Rows()) return false;
  // A valid row counts as a success during a batch, though nothing scrolls, then or later.
  if (v->model.batching) return true;
  v->scrollTo(v->model.index(item, 0), QAbstractItemView::EnsureVisible);
  return true;
}

void ListViewControl::SetRedraw(bool redraw) {
  ListViewWidget* v = ViewOf(this);
  if (!redraw) {
    if (!v->model.batching) {
      v->model.batching = true;
      v->setUpdatesEnabled(false);
    }
    return;
  }
  if (!v->model.batching) return;
  v->programmatic = true;
  v->model.EndBatch();
  v->programmatic = false;
  v->setUpdatesEnabled(true);
}

void ListViewControl::UserClick(int item) {
  ListViewWidget* v = ViewOf(this);
  if (!IsVisible() || !v->isEnabled() || item < 0 || item >= v->model.Rows()) return;
  SelectRow(v, &v->model, item);
  // Set here as well, because selecting a row that is already selected raises no selectionChanged.
  v->selectionMark = item;
  NotifyInfo info;
  info.code = NM_CLICK;
  info.item = item;
  info.column = 0;
  NotifyParent(this, info);
}

void ListViewControl::UserDoubleClick(int item) {
  ListViewWidget* v = ViewOf(this);
  if (!IsVisible() || !v->isEnabled() || item < 0 || item >= v->model.Rows()) return;
  UserClick(item);
  // The NM_CLICK handler in the dialog may have destroyed this control, so it must be checked
  // before `this` is used again.
  if (!IsWindow(this)) return;
  NotifyInfo info;
  info.code = NM_DBLCLK;
  info.item = item;
  info.column = 0;
  NotifyParent(this, info);
}

void ListViewControl::UserClickColumn(int column) {
  ListViewWidget* v = ViewOf(this);
  if (!IsVisible() || !v->isEnabled() || column < 0 || column >= GetColumnCount()) return;
  // A hidden header, or one that takes no clicks, cannot be tapped by the user, so no
  // LVN_COLUMNCLICK is made up for it.
  if ((Style() & LVS_NOCOLUMNHEADER) || (Style() & LVS_NOSORTHEADER)) return;
  NotifyInfo info;
  info.code = LVN_COLUMNCLICK;
  info.column = column;
  NotifyParent(this, info);
}

void ListViewControl::UserToggleCheck(int item) {
  ListViewWidget* v = ViewOf(this);
  if (!IsVisible() || !v->isEnabled() || !v->model.checkBoxes || item < 0 || item >= v->model.Rows()) return;
  const bool checked = v->model.stateImage[static_cast<size_t>(item)] == 2;
  // Goes through setData, the same way as a real tap, so the counter moves and the view redraws
  // the box. Only a state of 2 counts as ticked.
  v->model.setData(v->model.index(item, 0), checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

std::unique_ptr<Window> CreateListView(Window* dialog, const ControlTemplate& t) {
  auto c = std::make_unique<ListViewControl>();
  auto* v = new ListViewWidget(dialog->Impl().client);
  // Comes before the connection to selectionChanged below, since setModel() replaces the selection
  // model.
  v->setModel(&v->model);
  v->setRootIsDecorated(false);
  v->wrapsItems = t.style & LVS_NOCOLUMNHEADER;
  // Equal heights spare Qt from measuring each row, which matters in long lists. Wrapped rows
  // differ in height, so the shortcut has to be off for them.
  v->setUniformRowHeights(!v->wrapsItems);
  if (v->wrapsItems) {
    v->setWordWrap(true);
    v->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The width of column 0 feeds the size hint, so a resize has to trigger a new layout, or rows
    // would keep heights meant for the old width. Other columns and an unchanged width are
    // ignored.
    QObject::connect(v->header(), &QHeaderView::sectionResized, [v](int section, int, int size) {
      if (section != 0 || v->model.wrapWidth == size) return;
      v->model.wrapWidth = size;
      v->RelayoutRows();
    });
  }
  v->setItemsExpandable(false);
  v->setAllColumnsShowFocus(true);
  v->setSelectionBehavior(QAbstractItemView::SelectRows);
  v->setSelectionMode(QAbstractItemView::SingleSelection);
  v->setEditTriggers(QAbstractItemView::NoEditTriggers);
  v->setTextElideMode(v->wrapsItems ? Qt::ElideNone : Qt::ElideRight);
  v->setHeaderHidden(t.style & LVS_NOCOLUMNHEADER);
  v->header()->setStretchLastSection(false);
  v->header()->setSectionsMovable(false);
  v->header()->setSectionsClickable(!(t.style & LVS_NOSORTHEADER));
  v->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Lets a column shrink to nothing, so a width of 0 from InsertColumn or SetColumnWidth is
  // honoured.
  v->header()->setMinimumSectionSize(0);
  v->setFrameShape(QFrame::StyledPanel);
  // Cells are cut with an ellipsis; press-and-hold shows the whole text.
  InstallPressAndHold(v->viewport(), [v](QPoint pos) {
    const QModelIndex idx = v->indexAt(pos);
    return idx.isValid() ? v->model.data(idx, Qt::DisplayRole).toString() : QString();
  });
  ListViewControl* self = c.get();
  QObject::connect(v, &QAbstractItemView::clicked, [self, v](const QModelIndex& idx) {
    // The mark is set before the notification, so the dialog's handler already reads the clicked
    // row from GetSelectionMark.
    v->selectionMark = idx.row();
    NotifyInfo info;
    info.code = NM_CLICK;
    info.item = idx.row();
    info.column = idx.column();
    NotifyParent(self, info);
  });
  QObject::connect(v, &QAbstractItemView::doubleClicked, [self](const QModelIndex& idx) {
    NotifyInfo info;
    info.code = NM_DBLCLK;
    info.item = idx.row();
    info.column = idx.column();
    NotifyParent(self, info);
  });
  // Follows selections made by the user, by keyboard for instance. An emptied selection gives -1
  // and leaves the last mark as it was.
  QObject::connect(v->selectionModel(), &QItemSelectionModel::selectionChanged, [v] {
    if (v->programmatic) return;
    int row = SelectedRow(v);
    if (row >= 0) v->selectionMark = row;
  });
  QObject::connect(v->header(), &QHeaderView::sectionClicked, [self](int section) {
    NotifyInfo info;
    info.code = LVN_COLUMNCLICK;
    info.column = section;
    NotifyParent(self, info);
  });
  // A list has no window text: reading gives an empty one and writing is ignored. Items are
  // reached through the list functions.
  c->Impl().getText = [] { return std::u16string(); };
  c->Impl().setText = [](std::u16string_view) {};
  SetupControl(c.get(), dialog, t, u"SysListView32", v);
  return c;
}
