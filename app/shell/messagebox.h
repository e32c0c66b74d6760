// Message boxes of the shell: a caption, a text and an OK button. Everything the shell says
// to the user in a box goes through ShowMessageBox, so a test can take the boxes instead of
// showing them (SetMessageBoxHook).
#pragma once

#include <QString>

#include <functional>
#include <string>

class QWidget;

// Shows a modal box with an OK button over `pParent` (or records it when a hook is set).
void ShowMessageBox(QWidget* pParent, const QString& text, const QString& caption);
void ShowMessageBox(QWidget* pParent, const std::u16string& text, const std::u16string& caption);

// While a hook is set, boxes are handed to it and not shown. An empty hook restores them.
using MessageBoxHook = std::function<void(const QString& text, const QString& caption)>;
void SetMessageBoxHook(MessageBoxHook hook);

// A modal question with Yes and No over `pParent`; true for Yes. While a hook is set it
// answers instead.
bool AskYesNo(QWidget* pParent, const QString& text, const QString& caption);
using QuestionHook = std::function<bool(const QString& text, const QString& caption)>;
void SetQuestionHook(QuestionHook hook);

// File dialogs. Both return the chosen path, or an empty string on Cancel. While a hook is
// set it answers instead of a dialog (it gets the filter list, for checks).
// Open: the path and file must exist. `filters` is a Qt filter list ("Name (*.a *.b);;...").
QString AskOpenFileName(QWidget* pParent, const QString& filters);
// Save: asks before it overwrites a file; `defaultSuffix` is added when the name has none;
// `defaultPath` (when given) is the name the dialog proposes.
QString AskSaveFileName(QWidget* pParent, const QString& filter, const QString& defaultSuffix,
                        const QString& defaultPath = QString());
using FileDialogHook = std::function<QString(const QString& filters)>;
void SetFileDialogHook(FileDialogHook hook);

// UTF-16 text to and from Qt.
QString ToQString(const std::u16string& text);
std::u16string FromQString(const QString& text);
