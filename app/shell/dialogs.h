// The six small modal dialogs of the main window. Each is centred over its parent, returns
// IDOK (1) or IDCANCEL (2) from Run, and leaves applying the result to its caller (the main
// frame). Controls carry names that say what they are ("GoToTime", "OK", ...) and the
// design's control numbers below as the property "controlId" (controlnames.h).
#pragma once

#include "app/shell/dialogmodels.h"
#include "app/shell/settings.h"

#include <QDialog>
#include <QPixmap>

#include <string>

class CustomTexts;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// The design's control numbers, each unique within its dialog.
inline constexpr int IDC_DECRYPTION_KEY = 1000;         // Decryption: the key
inline constexpr int IDC_ABOUT_TEXT = 1001;             // About: the product text
inline constexpr int IDC_DISPLAY_EVENTS_LOG = 1002;     // Options
inline constexpr int IDC_ORIGINAL_ASPECT_RATIO = 1003;  // Options
inline constexpr int IDC_FRAME_RATE = 1003;             // Set Frame Rate: the rate
inline constexpr int IDC_FASTER_LIST = 1014;            // Playback speed
inline constexpr int IDC_SLOWER_LIST = 1015;            // Playback speed
inline constexpr int IDC_ORIGINAL_SPEED = 1106;         // Playback speed
inline constexpr int IDC_FASTER = 1107;                 // Playback speed
inline constexpr int IDC_SLOWER = 1108;                 // Playback speed
inline constexpr int IDC_GO_TO_TIME = 1121;             // Go to time: the time asked
inline constexpr int IDC_START_TIME = 1168;             // Go to time: the recording's start

// Base of the six: a fixed size given in dialog units, OK/Cancel buttons, Run().
class CShellDialog : public QDialog {
  Q_OBJECT

 public:
  // Shows the dialog modally: IDOK or IDCANCEL.
  int Run();

 protected:
  CShellDialog(QWidget* pParent, const QString& title, int iWidthDLU, int iHeightDLU);
  // Pixels of a horizontal and a vertical dialog unit.
  static int DluX(int iUnits);
  static int DluY(int iUnits);
  // An OK (and, unless bOkOnly, a Cancel) button at the bottom right; OK calls OnOK.
  void AddButtons(bool bOkOnly = false);
  // Called by OK; the default accepts.
  virtual void OnOK() { accept(); }
};

// About (template 100): the product or branding texts and the logo.
class CAboutDlg : public CShellDialog {
  Q_OBJECT

 public:
  CAboutDlg(const CustomTexts& branding, const QPixmap& logo, QWidget* pParent);
  QString Text() const;

 private:
  QLabel* m_pText;
};

// Decryption (template 201): the key as plain text.
class CDecryptionParamsDlg : public CShellDialog {
  Q_OBJECT

 public:
  CDecryptionParamsDlg(const std::u16string& wsKey, QWidget* pParent);
  // The edit text (meaningful after OK).
  std::u16string Key() const;
  // A line above the key that says why the key is asked for (hidden when empty).
  void SetNote(const QString& text);
  QString Note() const;

 private:
  QLineEdit* m_pKey;
  QLabel* m_pNote;
};

// Options (template 202): two check boxes.
class COptionsDlg : public CShellDialog {
  Q_OBJECT

 public:
  COptionsDlg(const PlayerOptions& options, QWidget* pParent);
  // The check states as options (meaningful after OK).
  PlayerOptions Options() const;

 private:
  QCheckBox* m_pDisplayEventsLog;
  QCheckBox* m_pOriginalAspectRatio;
};

// Set Frame Rate (template 209): a number field.
class CSelectFrameRateDlg : public CShellDialog {
  Q_OBJECT

 public:
  CSelectFrameRateDlg(int32_t iFrameRate, QWidget* pParent);
  // The field read back as a signed number; 0 when it holds no number.
  int32_t FrameRate() const;

 private:
  QLineEdit* m_pRate;
};

// Set Playback Speed (template 301): original, faster by a factor, slower by a divisor.
class CPlaybackSpeedDlg : public CShellDialog {
  Q_OBJECT

 public:
  CPlaybackSpeedDlg(int32_t iNumerator, int32_t iDenominator, QWidget* pParent);
  int32_t Numerator() const { return m_model.Numerator(); }
  int32_t Denominator() const { return m_model.Denominator(); }

 private:
  void ShowModel();

  CPlaybackSpeedModel m_model;
  QRadioButton* m_pOriginal;
  QRadioButton* m_pFaster;
  QRadioButton* m_pSlower;
  QComboBox* m_pFasterList;
  QComboBox* m_pSlowerList;
  bool m_bShowing = false;  // ShowModel is changing the controls: ignore their signals
};

// Go to time (template 321): a wall-clock time of the recording's day.
class CFindPlaybackTimeDlg : public CShellDialog {
  Q_OBJECT

 public:
  CFindPlaybackTimeDlg(const std::u16string& wsStartTime, QWidget* pParent);
  // Seconds after the recording start (meaningful after OK).
  int32_t OffsetSeconds() const { return m_iOffsetSeconds; }

 protected:
  // Checks the input; a failure is shown and the dialog stays open.
  void OnOK() override;

 private:
  QLineEdit* m_pTime;
  int32_t m_iStartSecondsOfDay;
  int32_t m_iOffsetSeconds = 0;
};
