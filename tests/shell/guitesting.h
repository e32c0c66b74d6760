// Helpers of the window tests: message boxes and file dialogs answered by the test, the
// modal dialog a command opens driven from a timer, and waiting for a condition while the
// event loop runs.
#pragma once

#include "app/shell/messagebox.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Takes every message box as (text, caption) while it lives, and answers every Yes/No
// question with the answer set (No unless told), keeping the questions apart.
class CMessageBoxRecorder {
 public:
  CMessageBoxRecorder() {
    SetMessageBoxHook([this](const QString& text, const QString& caption) {
      m_boxes.emplace_back(text.toStdString(), caption.toStdString());
    });
    SetQuestionHook([this](const QString& text, const QString& caption) {
      m_questions.emplace_back(text.toStdString(), caption.toStdString());
      return m_bAnswer;
    });
  }
  ~CMessageBoxRecorder() {
    SetMessageBoxHook({});
    SetQuestionHook({});
  }
  void AnswerQuestions(bool bYes) { m_bAnswer = bYes; }
  const std::vector<std::pair<std::string, std::string>>& Questions() const { return m_questions; }
  const std::vector<std::pair<std::string, std::string>>& Boxes() const { return m_boxes; }
  std::pair<std::string, std::string> Last() const {
    return m_boxes.empty() ? std::pair<std::string, std::string>() : m_boxes.back();
  }
  void Clear() { m_boxes.clear(); }

 private:
  std::vector<std::pair<std::string, std::string>> m_boxes;
  std::vector<std::pair<std::string, std::string>> m_questions;
  bool m_bAnswer = false;
};

// Answers file dialogs with a fixed path (empty: Cancel) and remembers the filters asked.
class CFileDialogAnswer {
 public:
  explicit CFileDialogAnswer(QString answer) : m_answer(std::move(answer)) {
    SetFileDialogHook([this](const QString& filters) {
      m_filters = filters;
      return m_answer;
    });
  }
  ~CFileDialogAnswer() { SetFileDialogHook({}); }
  const QString& Filters() const { return m_filters; }

 private:
  QString m_answer;
  QString m_filters;
};

// Runs `drive` on the next modal dialog that opens (from inside its event loop), for a
// command that shows one. `drive` gets the dialog and must end it (accept/reject or a
// button). Gives up after about two seconds without a dialog.
inline void DriveNextModalDialog(const std::function<void(QDialog*)>& drive) {
  auto attempt = std::make_shared<std::function<void(int)>>();
  *attempt = [drive, attempt](int left) {
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      drive(dialog);
      *attempt = nullptr;  // breaks the cycle that keeps the closure alive
      return;
    }
    if (left > 0) QTimer::singleShot(10, [attempt, left] { if (*attempt) (*attempt)(left - 1); });
  };
  QTimer::singleShot(0, [attempt] { (*attempt)(200); });
}

// Processes events until `condition` holds or `milliseconds` pass; returns the condition.
inline bool WaitUntil(const std::function<bool()>& condition, int milliseconds = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > milliseconds) return false;
    QTest::qWait(10);
  }
  return true;
}

// The control of `parent` that carries the design's control number `id`.
template <class T>
T* Control(QWidget* parent, int id) {
  for (T* child : parent->findChildren<T*>())
    if (child->property("controlId").toInt() == id) return child;
  return nullptr;
}
