// uilook: the look every window of the program shares - fixed client sizes,
// the dialog font, read-only Courier figures and their colours - and the
// helpers that place a widget at its design place under its component name.
#pragma once

#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <string_view>

#include "app/mainview.h"
#include "app/ui/qtext.h"

namespace kv::ui {

// Courier New by pixel height (Liberation Mono stands in on Linux).
QFont CourierFont(int pixelHeight, bool bold = false);
// The dialog font of the windows, menus and popups: the design face
// "MS Sans Serif", which the font pass turns into "MS Shell Dlg" (both stand
// for the one sans family, see adapters/qt/qtfontpass.h).
QFont DesignFont();
void SetDesignFont(QWidget* w);
// A fixed, not resizable window with the given client size.
void SetFixedClient(QWidget* w, int width, int height);

QLabel* MakeLabel(QWidget* parent, const char* name, std::string_view cp1250Text, int left, int top);
// An edit at (left, top) of the given width; read-only figures use Courier 13.
QLineEdit* MakeEdit(QWidget* parent, const char* name, int left, int top, int width, bool readOnlyFigure = true);

// Puts a figure into its box. A figure wider than the box shows its start
// (the leading digits carry the magnitude), not its end as a plain setText does.
void SetFigureText(QLineEdit* e, std::string_view cp1250Text);

// White on green or red, or back to the window's own colours.
void SetFigureColour(QLineEdit* e, FigureColour c);

}  // namespace kv::ui
