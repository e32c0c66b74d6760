/*
 * Every box, question and file dialog goes through a process-wide hook when one is set, and
 * otherwise builds and runs a modal Qt dialog over the given parent. Each of the three hooks lives
 * in a function-local static, so it exists from its first use and is replaced by its Set function.
 * The UTF-16 helpers at the end convert shell text for these calls.
 */
#include "app/shell/messagebox.h"

#include <QFileDialog>
#include <QMessageBox>

namespace {
MessageBoxHook& Hook() {
  static MessageBoxHook hook;
  return hook;
}
FileDialogHook& FileHook() {
  static FileDialogHook hook;
  return hook;
}
}  // namespace

void SetFileDialogHook(FileDialogHook hook) { FileHook() = std::move(hook); }

QString AskOpenFileName(QWidget* pParent, const QString& filters) {
  // With a hook set, its answer is returned as it stands and no dialog is built; an empty answer
  // means Cancel, as it does from the dialog.
  if (FileHook()) return FileHook()(filters);
  QFileDialog dialog(pParent);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  // Each ";;"-separated entry becomes one choice, so "Video (*.mp4);;All (*)" gives two filters.
  dialog.setNameFilters(filters.split(QStringLiteral(";;")));
  // A rejected dialog or one with nothing selected gives an empty QString, the Cancel value.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

QString AskSaveFileName(QWidget* pParent, const QString& filter, const QString& defaultSuffix,
                        const QString& defaultPath) {
  // The hook gets only the filter; `defaultSuffix` and `defaultPath` never reach it.
  if (FileHook()) return FileHook()(filter);
  QFileDialog dialog(pParent);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(filter);
  dialog.setDefaultSuffix(defaultSuffix);
  dialog.setOption(QFileDialog::ReadOnly, false);
  // An empty path leaves the dialog's own proposed name.
  if (!defaultPath.isEmpty()) dialog.selectFile(defaultPath);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

void SetMessageBoxHook(MessageBoxHook hook) { Hook() = std::move(hook); }

namespace {
QuestionHook& AskHook() {
  static QuestionHook hook;
  return hook;
}
}  // namespace

void SetQuestionHook(QuestionHook hook) { AskHook() = std::move(hook); }

bool AskYesNo(QWidget* pParent, const QString& text, const QString& caption) {
  if (AskHook()) return AskHook()(text, caption);
  QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, pParent);
  // Yes is the default button, so Enter answers Yes.
  box.setDefaultButton(QMessageBox::Yes);
  return box.exec() == QMessageBox::Yes;
}

void ShowMessageBox(QWidget* pParent, const QString& text, const QString& caption) {
  // With a hook the box is handed over and the function returns without showing anything.
  if (Hook()) {
    Hook()(text, caption);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, pParent);
  box.exec();
}

void ShowMessageBox(QWidget* pParent, const std::u16string& text, const std::u16string& caption) {
  ShowMessageBox(pParent, ToQString(text), ToQString(caption));
}

QString ToQString(const std::u16string& text) {
  // The length is passed in code units, so characters after an embedded zero are kept.
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::u16string FromQString(const QString& text) {
  // `size()` counts UTF-16 code units, so a surrogate pair is copied as two units.
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                        static_cast<size_t>(text.size()));
}
