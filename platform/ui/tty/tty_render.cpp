/*
 * Turns message boxes, dialog templates and the PIN entry into one string of ANSI escape sequences
 * that clears the screen and draws a framed window centred on it. Text arrives in GBK; each piece
 * is placed through a Canvas, which converts it to UTF-8 as it writes, while widths are counted in
 * GBK bytes. Dialogs scale their items from dialog units to character cells. Message boxes and the
 * PIN entry share RenderLinesWindow, which sizes the window to its widest line and lets a callback
 * draw the one item under the text. Every render returns a whole screen, so a caller writes it
 * again after each change.
 */
#include "ui/tty/tty_render.h"

#include <algorithm>
#include <vector>

#include "telmar/encoding.h"
#include "ui/gbk_text.h"

namespace telmar {
namespace {

const char kReset[] = "\x1b[0m";
const char kReverse[] = "\x1b[7m";
// Bold plus reverse video, used for whatever Enter would activate.
const char kFocused[] = "\x1b[1;7m";
const char kProgramCaption[] = "TELMAR";
const char kDialogHint[] = "Enter = OK    Esc = Cancel";
const char kOkButton[] = "[ OK ]";
// Upper bound on the wrap width of box text in columns, taken before any prefix indent is
// subtracted.
const int kWidestBoxText = 60;
// Room for the longest PINs that readers take, with some to spare.
const int kPinFieldWidth = 16;

// Rows and columns are relative to the canvas the rectangle is drawn on; height and width include
// the frame.
struct Rect {
  int row;
  int col;
  int height;
  int width;
};

// Positioned text, with its origin somewhere on the screen.
class Canvas {
 public:
  // Keeps a reference to `out`, so the string must outlive this canvas and every canvas made from
  // it by Inner.
  Canvas(std::string& out, int top, int left) : m_out(out), m_top(top), m_left(left) {}

  // Shares the same output; only the origin moves.
  Canvas Inner(int rows, int cols) const { return Canvas(m_out, m_top + rows, m_left + cols); }

  void Put(int row, int col, const std::string& gbk, const char* attributes = "") {
    // Cursor positions in the escape sequence are 1-based: row 0, col 0 on a canvas at top 3, left
    // 1 becomes ESC[4;2H.
    m_out += "\x1b[" + std::to_string(m_top + row + 1) + ";" + std::to_string(m_left + col + 1) + "H";
    m_out += attributes;
    m_out += GbkToUtf8Lossy(gbk);
    // The reset follows only styled text, so attributes never leak into the next piece placed.
    if (*attributes) m_out += kReset;
  }

 private:
  std::string& m_out;
  int m_top;
  int m_left;
};

// The byte count of the GBK text, taken as the number of columns it occupies.
int Width(const std::string& gbk) { return static_cast<int>(gbk.size()); }

// Negative counts give an empty string, so windows narrower than two columns still draw.
std::string Dashes(int count) { return std::string(static_cast<std::size_t>(std::max(count, 0)), '-'); }

// A frame of + - |, with `label` let into its top edge.
void DrawFrame(Canvas& canvas, const Rect& rect, const std::string& label) {
  const int inner = rect.width - 2;
  // A non-empty label starts one dash in and is clipped to the inner width; e.g. width 10 and
  // label "AB" give inner 8, "-AB", then 5 dashes: "+-AB-----+".
  std::string top = gbk::ClipToWidth(label.empty() ? "" : "-" + label, static_cast<std::size_t>(inner));
  top += Dashes(inner - Width(top));
  canvas.Put(rect.row, rect.col, "+" + top + "+");
  // Only rows strictly between the top and bottom edges get side bars.
  for (int row = rect.row + 1; row < rect.row + rect.height - 1; ++row) {
    canvas.Put(row, rect.col, "|");
    canvas.Put(row, rect.col + rect.width - 1, "|");
  }
  canvas.Put(rect.row + rect.height - 1, rect.col, "+" + Dashes(inner) + "+");
}

// A framed window with a title bar; returns the canvas of its client area.
Canvas DrawWindow(Canvas& screen, const Rect& rect, const std::string& title) {
  DrawFrame(screen, rect, "");
  // The title is padded to the full inner width so the reverse video covers the whole bar.
  screen.Put(rect.row + 1, rect.col + 1, gbk::FitToWidth(" " + gbk::Printable(title), rect.width - 2), kReverse);
  screen.Put(rect.row + 2, rect.col, "+" + Dashes(rect.width - 2) + "+");
  // The client area starts under the separator on row 3 and inside the left border.
  return screen.Inner(rect.row + 3, rect.col + 1);
}

// Frame, title bar and separator take three rows above the client area and
// one below; the sides one column each.
Rect CentredWindow(int clientRows, int clientCols, ScreenSize screen, int rowsBelow) {
  const int height = clientRows + 4;
  const int width = clientCols + 2;
  // E.g. a 10 x 20 client on a 24 x 80 screen with one hint row: height 14, width 22, row
  // (24-14-1)/2 = 4, col (80-22)/2 = 29. A window larger than the screen is pinned to row or
  // column 0.
  return {std::max(0, (screen.rows - height - rowsBelow) / 2), std::max(0, (screen.cols - width) / 2), height, width};
}

std::string CentredIn(const std::string& text, int width) {
  // Text as wide as `width` or wider gets no leading spaces.
  const int before = std::max(0, (width - Width(text)) / 2);
  return std::string(static_cast<std::size_t>(before), ' ') + text;
}

// Under the window, when the screen has a row left there.
void DrawKeyHint(Canvas& screenCanvas, const Rect& window, ScreenSize screen) {
  const int hintRow = window.row + window.height;
  // Skipped when the window's bottom edge is already on the last screen row.
  if (hintRow < screen.rows) screenCanvas.Put(hintRow, window.col, CentredIn(kDialogHint, window.width));
}

// Text wrapped for a box on this screen, with as many of its rows as leave
// `otherRows` for the rest of the window.
std::vector<std::string> WrapToFit(const std::string& text, ScreenSize screen, int otherRows, int indent) {
  // On an 80-column screen: 72 clamped to 60, minus the indent; with the 10-byte prefix "[warning]
  // " that leaves 50.
  const int widest = std::clamp(screen.cols - 8, 10, kWidestBoxText) - indent;
  std::vector<std::string> lines = gbk::Wrap(text, static_cast<std::size_t>(std::max(widest, 2)));
  // Excess lines are dropped, but at least one is always kept, even when the window then overflows
  // the screen.
  const int room = std::max(1, screen.rows - otherRows);
  if (static_cast<int>(lines.size()) > room) lines.resize(static_cast<std::size_t>(room));
  return lines;
}

// `atLeast` carries the width that the caption or the last item needs.
int WidestLine(const std::vector<std::string>& lines, int atLeast) {
  int widest = atLeast;
  for (const std::string& line : lines) widest = std::max(widest, Width(line));
  return widest;
}

// --- dialogs ---------------------------------------------------------------

int ScaleCol(int x) { return (4 * x + 5) / 10; }
// Rounds to the nearest cell: a column is 2.5 units, so ScaleCol(191) = 769/10 = 76, and a row is
// 8 units, so ScaleRow(132) = 136/8 = 17.
int ScaleRow(int y) { return (y + 4) / 8; }
// The row holding the item's vertical centre y + cy/2, rounded: y 10, cy 14 gives centre 17 units
// and (20+14+8)/16 = 2.
int CentreRow(int y, int cy) { return (2 * y + cy + 8) / 16; }

// The low four style bits hold the button kind, as in the Windows BS_ values.
int ButtonKind(const DialogItemTemplate& item) { return static_cast<int>(item.style & 0x0Fu); }

bool IsGroupBox(const DialogItemTemplate& item) {
  return item.controlClass == DialogControlClass::Button && ButtonKind(item) == BS_GROUPBOX;
}

void DrawGroupBox(Canvas& client, const DialogItemTemplate& item, const std::string& text) {
  const int top = ScaleRow(item.y);
  // Height counts both the top and bottom edge rows, hence the +1.
  const Rect rect{top, ScaleCol(item.x), ScaleRow(item.y + item.cy) - top + 1,
                  ScaleCol(item.x + item.cx) - ScaleCol(item.x)};
  DrawFrame(client, rect, gbk::Printable(text));
}

void DrawControl(Canvas& client, const DialogItemTemplate& item, const std::string& text) {
  const int row = CentreRow(item.y, item.cy);
  const int col = ScaleCol(item.x);
  const int width = ScaleCol(item.x + item.cx) - col;
  const std::string shown = gbk::Printable(text);
  switch (item.controlClass) {
    case DialogControlClass::Static:
      // Static text is clipped but never padded, so it does not overwrite what lies to its right.
      client.Put(row, col, gbk::ClipToWidth(shown, static_cast<std::size_t>(width)));
      break;
    case DialogControlClass::Edit:
      // Two columns of the width go to the brackets; the text is padded or clipped to fill the
      // rest.
      client.Put(row, col, "[" + gbk::FitToWidth(shown, static_cast<std::size_t>(std::max(width - 2, 0))) + "]");
      break;
    case DialogControlClass::Button: {
      const bool isDefault = ButtonKind(item) == BS_DEFPUSHBUTTON;
      // A default push button is marked with double brackets and the focused attribute, centred in
      // its scaled width.
      const std::string face = isDefault ? "[[ " + shown + " ]]" : "[ " + shown + " ]";
      const int indent = std::max(0, (width - Width(face)) / 2);
      client.Put(row, col + indent, face, isDefault ? kFocused : "");
      break;
    }
  }
}

// --- message boxes -----------------------------------------------------------

// The text rows of a box: the icon word before the first, the rest indented
// under it. Blank, text, blank, button, blank inside the frame.
std::vector<std::string> BoxLines(const MessageBoxRequest& request, ScreenSize screen) {
  const std::string icon = IconWord(request.type);
  // The word in brackets plus a space; continuation lines are indented by its byte length.
  const std::string prefix = icon.empty() ? "" : "[" + icon + "] ";
  const std::string indent(prefix.size(), ' ');
  // Eight rows for the rest of the window: three above the client area, one below, and the blank,
  // blank, button, blank rows inside it.
  std::vector<std::string> lines = WrapToFit(request.text, screen, 8, Width(prefix));
  for (std::size_t i = 0; i < lines.size(); ++i) lines[i] = (i == 0 ? prefix : indent) + lines[i];
  return lines;
}

std::string PinField(std::size_t keyed) {
  // Stars stop at the field width, so the field is always kPinFieldWidth + 2 columns however many
  // keys were typed.
  const std::size_t shown = std::min(keyed, static_cast<std::size_t>(kPinFieldWidth));
  return "[" + gbk::FitToWidth(std::string(shown, '*'), kPinFieldWidth) + "]";
}

}  // namespace

std::string BoxCaption(const MessageBoxRequest& request) {
  // A caption that was given is used as is; otherwise MessageBoxA boxes say "Error" and every
  // other kind shows the program caption.
  if (!request.caption.empty()) return request.caption;
  return request.kind == BoxKind::MessageBoxA ? "Error" : kProgramCaption;
}

std::string IconWord(UINT type) {
  // Only the icon bits of `type` are looked at; any value not listed gives an empty word and so no
  // prefix.
  switch (type & 0xF0u) {
    case MB_ICONHAND:
      return "error";
    case MB_ICONQUESTION:
      return "question";
    case MB_ICONEXCLAMATION:
      return "warning";
    case MB_ICONASTERISK:
      return "information";
    default:
      return "";
  }
}

// A window of text lines with one more item under them (a button, a field):
// blank, lines, blank, the item, blank inside the frame; with the key hint
// below the frame when `withHint`.
template <typename DrawLastItem>
std::string RenderLinesWindow(const std::string& caption, const std::vector<std::string>& lines, int minWidth,
                              bool withHint, ScreenSize screen, DrawLastItem drawLastItem) {
  const int contentWidth = WidestLine(lines, minWidth);
  const int textRows = static_cast<int>(lines.size());
  std::string out = "\x1b[2J";
  Canvas screenCanvas(out, 0, 0);
  // The client area is the text rows plus four (blank, blank, item, blank), and the widest content
  // plus two margin columns on each side.
  const Rect window = CentredWindow(textRows + 4, contentWidth + 4, screen, withHint ? 1 : 0);
  Canvas client = DrawWindow(screenCanvas, window, caption);
  for (int i = 0; i < textRows; ++i) client.Put(1 + i, 2, lines[static_cast<std::size_t>(i)]);
  // The item goes one blank row below the last text row; the callback gets the client width so it
  // can centre itself.
  drawLastItem(client, textRows + 2, contentWidth + 4);
  if (withHint) DrawKeyHint(screenCanvas, window, screen);
  return out;
}

std::string RenderMessageBox(const MessageBoxRequest& request, ScreenSize screen) {
  const std::string caption = gbk::Printable(BoxCaption(request));
  const std::vector<std::string> lines = BoxLines(request, screen);
  // The caption needs one column more for the space before it in the title bar.
  const int minWidth = std::max(Width(caption) + 1, Width(kOkButton));
  return RenderLinesWindow(caption, lines, minWidth, false, screen, [](Canvas& client, int row, int clientWidth) {
    // Centred in the client area; the button is the only focused thing and the only way out is a
    // key.
    client.Put(row, (clientWidth - Width(kOkButton)) / 2, kOkButton, kFocused);
  });
}

std::string RenderDialog(const DialogView& view, ScreenSize screen) {
  // The view must carry a template, and itemTexts must have an entry for each item; `at` throws
  // std::out_of_range otherwise.
  const DialogTemplate& dialog = *view.dialogTemplate;
  std::string out = "\x1b[2J";
  Canvas screenCanvas(out, 0, 0);
  const int clientRows = ScaleRow(dialog.cy);
  // E.g. the 191 x 132 unit dialog becomes a 76 x 17 client, 78 x 21 with the frame; one row is
  // kept free below it for the key hint.
  const Rect window = CentredWindow(clientRows, ScaleCol(dialog.cx), screen, 1);
  Canvas client = DrawWindow(screenCanvas, window, view.title);
  // Group boxes first: the controls they surround are drawn over them.
  for (int i = 0; i < dialog.itemCount; ++i) {
    if (IsGroupBox(dialog.items[i]))
      DrawGroupBox(client, dialog.items[i], view.itemTexts.at(static_cast<std::size_t>(i)));
  }
  for (int i = 0; i < dialog.itemCount; ++i) {
    if (!IsGroupBox(dialog.items[i]))
      DrawControl(client, dialog.items[i], view.itemTexts.at(static_cast<std::size_t>(i)));
  }
  // Drawn only if that row is on the screen.
  DrawKeyHint(screenCanvas, window, screen);
  return out;
}

std::string RenderPinEntry(const std::string& prompt, std::size_t keyed, ScreenSize screen) {
  // Nine rows for the rest of the window: the eight a message box needs plus the key hint.
  const std::vector<std::string> lines = WrapToFit(prompt, screen, 9, 0);
  const std::string field = PinField(keyed);
  // The window is at least wide enough for the program caption and the full-width PIN field.
  const int minWidth = std::max(Width(kProgramCaption) + 1, Width(field));
  return RenderLinesWindow(kProgramCaption, lines, minWidth, true, screen,
                           [&field](Canvas& client, int row, int) { client.Put(row, 2, field); });
}

std::string PlainMessageBox(const MessageBoxRequest& request) {
  const std::string icon = IconWord(request.type);
  // E.g. "Error: [error] text" followed by a newline; the icon part is left out when the type has
  // no icon.
  return GbkToUtf8Lossy(BoxCaption(request)) + ": " + (icon.empty() ? "" : "[" + icon + "] ") +
         GbkToUtf8Lossy(request.text) + "\n";
}

}  // namespace telmar
