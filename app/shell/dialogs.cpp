/*
 * Builds the main window's modal dialogs on a common base that sets a fixed size from dialog
 * units, adds the OK and Cancel buttons, and maps exec() to IDOK or IDCANCEL. Each constructor
 * creates its layout first, fills it, and then calls AddButtons, which appends to that layout.
 * After Run returns IDOK, the caller reads the result through accessors. The speed dialog mirrors
 * a CPlaybackSpeedModel: control signals update the model, and ShowModel writes the model back to
 * the controls behind a flag, so its own changes are not fed back.
 */
#include "app/shell/dialogs.h"
#include "app/shell/controlnames.h"

#include "app/playback/position.h"
#include "app/shell/customtexts.h"
#include "app/shell/messagebox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

// ---------------------------------------------------------------------------------------
// Common frame

CShellDialog::CShellDialog(QWidget* pParent, const QString& title, int iWidthDLU, int iHeightDLU)
    : QDialog(pParent) {
  setWindowTitle(title);
  // Example: the About box's 187 by 135 units become 327 by 253 pixels through integer division.
  setFixedSize(DluX(iWidthDLU), DluY(iHeightDLU));
  setModal(true);
}

// A dialog unit is a quarter of the average character width and an eighth of the
// character height of the dialog font; with the usual 9-point font that is about
// 7/4 and 15/8 pixels.
int CShellDialog::DluX(int iUnits) { return iUnits * 7 / 4; }
int CShellDialog::DluY(int iUnits) { return iUnits * 15 / 8; }

// Any close other than accept, including Escape or the window's close button, counts as IDCANCEL.
int CShellDialog::Run() { return exec() == QDialog::Accepted ? IDOK : IDCANCEL; }

void CShellDialog::AddButtons(bool bOkOnly) {
  auto* pButtons = new QDialogButtonBox(this);
  QPushButton* pOK = pButtons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  NameControl(pOK, "OK", IDOK);
  // As the default button, OK is the one pressed by Enter.
  pOK->setDefault(true);
  // OK goes through OnOK so that a dialog can refuse to close.
  disconnect(pButtons, &QDialogButtonBox::accepted, nullptr, nullptr);
  // OK's click calls the virtual OnOK, so CFindPlaybackTimeDlg can keep the dialog open after bad
  // input.
  connect(pOK, &QPushButton::clicked, this, [this] { OnOK(); });
  if (!bOkOnly) {
    QPushButton* pCancel = pButtons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    NameControl(pCancel, "Cancel", IDCANCEL);
    connect(pCancel, &QPushButton::clicked, this, &QDialog::reject);
  }
  // layout() is the layout the constructor created before this call; without one it would be null.
  layout()->addWidget(pButtons);
}

// ---------------------------------------------------------------------------------------
// About

CAboutDlg::CAboutDlg(const CustomTexts& branding, const QPixmap& logo, QWidget* pParent)
    : CShellDialog(pParent, QStringLiteral("About"), 187, 135) {
  auto* pLayout = new QVBoxLayout(this);
  auto* pFrame = new QFrame(this);
  pFrame->setFrameShape(QFrame::StyledPanel);
  auto* pRow = new QHBoxLayout(pFrame);
  auto* pIcon = new QLabel(pFrame);
  // The logo is shrunk to fit 48 by 48 while keeping its proportions; without a logo the label
  // stays empty.
  if (!logo.isNull()) pIcon->setPixmap(logo.scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  pIcon->setAlignment(Qt::AlignTop);
  pRow->addWidget(pIcon);
  m_pText = new QLabel(ToQString(AboutText(branding)), pFrame);
  NameControl(m_pText, "AboutText", IDC_ABOUT_TEXT);
  m_pText->setWordWrap(true);
  pRow->addWidget(m_pText, 1);
  pLayout->addWidget(pFrame, 1);
  // About has nothing to cancel, so only OK is shown.
  AddButtons(/*bOkOnly=*/true);
}

QString CAboutDlg::Text() const { return m_pText->text(); }

// ---------------------------------------------------------------------------------------
// Decryption key

CDecryptionParamsDlg::CDecryptionParamsDlg(const std::u16string& wsKey, QWidget* pParent)
    : CShellDialog(pParent, QStringLiteral("Decryption"), 228, 90) {
  auto* pLayout = new QVBoxLayout(this);
  m_pNote = new QLabel(this);
  m_pNote->setObjectName(QStringLiteral("KeyNote"));
  m_pNote->setWordWrap(true);
  // The note stays hidden until SetNote gives it text.
  m_pNote->hide();
  pLayout->addWidget(m_pNote);
  auto* pRow = new QHBoxLayout;
  pRow->addWidget(new QLabel(QStringLiteral("Key:"), this));
  m_pKey = new QLineEdit(ToQString(wsKey), this);
  NameControl(m_pKey, "DecryptionKey", IDC_DECRYPTION_KEY);
  m_pKey->setEchoMode(QLineEdit::Normal);  // the key is shown as typed
  pRow->addWidget(m_pKey, 1);
  pLayout->addLayout(pRow);
  pLayout->addStretch(1);
  AddButtons();
}

std::u16string CDecryptionParamsDlg::Key() const { return FromQString(m_pKey->text()); }

void CDecryptionParamsDlg::SetNote(const QString& text) {
  m_pNote->setText(text);
  // An empty text hides the line again.
  m_pNote->setVisible(!text.isEmpty());
}

QString CDecryptionParamsDlg::Note() const { return m_pNote->text(); }

// ---------------------------------------------------------------------------------------
// Options

COptionsDlg::COptionsDlg(const PlayerOptions& options, QWidget* pParent)
    : CShellDialog(pParent, QStringLiteral("Options"), 250, 137) {
  auto* pLayout = new QVBoxLayout(this);
  m_pDisplayEventsLog = new QCheckBox(QStringLiteral("Display Events Log"), this);
  NameControl(m_pDisplayEventsLog, "DisplayEventsLog", IDC_DISPLAY_EVENTS_LOG);
  m_pDisplayEventsLog->setChecked(options.DisplayEventsLog);
  m_pOriginalAspectRatio = new QCheckBox(QStringLiteral("Original aspect ratio"), this);
  NameControl(m_pOriginalAspectRatio, "OriginalAspectRatio", IDC_ORIGINAL_ASPECT_RATIO);
  m_pOriginalAspectRatio->setChecked(options.OriginalAspectRatio);
  pLayout->addWidget(m_pDisplayEventsLog);
  pLayout->addWidget(m_pOriginalAspectRatio);
  pLayout->addStretch(1);
  AddButtons();
}

PlayerOptions COptionsDlg::Options() const {
  return PlayerOptions{m_pDisplayEventsLog->isChecked(), m_pOriginalAspectRatio->isChecked()};
}

// ---------------------------------------------------------------------------------------
// Frame rate

CSelectFrameRateDlg::CSelectFrameRateDlg(int32_t iFrameRate, QWidget* pParent)
    : CShellDialog(pParent, QStringLiteral("Set Frame Rate"), 186, 90) {
  auto* pLayout = new QVBoxLayout(this);
  auto* pRow = new QHBoxLayout;
  m_pRate = new QLineEdit(QString::number(iFrameRate), this);
  NameControl(m_pRate, "FrameRate", IDC_FRAME_RATE);
  pRow->addWidget(m_pRate);
  pRow->addWidget(new QLabel(QStringLiteral("frames per second."), this));
  pLayout->addLayout(pRow);
  pLayout->addStretch(1);
  AddButtons();
}

// Text that is not a whole number, such as "25fps" or an empty field, reads as 0.
int32_t CSelectFrameRateDlg::FrameRate() const { return ReadFrameRateField(FromQString(m_pRate->text())); }

// ---------------------------------------------------------------------------------------
// Playback speed

CPlaybackSpeedDlg::CPlaybackSpeedDlg(int32_t iNumerator, int32_t iDenominator, QWidget* pParent)
    : CShellDialog(pParent, QStringLiteral("Set Playback Speed"), 258, 135),
      m_model(iNumerator, iDenominator) {
  auto* pLayout = new QVBoxLayout(this);
  auto* pGrid = new QGridLayout;
  m_pOriginal = new QRadioButton(QStringLiteral("Original Speed"), this);
  NameControl(m_pOriginal, "OriginalSpeed", IDC_ORIGINAL_SPEED);
  m_pFaster = new QRadioButton(QStringLiteral("Faster"), this);
  NameControl(m_pFaster, "Faster", IDC_FASTER);
  m_pSlower = new QRadioButton(QStringLiteral("Slower"), this);
  NameControl(m_pSlower, "Slower", IDC_SLOWER);
  m_pFasterList = new QComboBox(this);
  NameControl(m_pFasterList, "FasterList", IDC_FASTER_LIST);
  m_pSlowerList = new QComboBox(this);
  NameControl(m_pSlowerList, "SlowerList", IDC_SLOWER_LIST);
  for (size_t i = 0; i < CPlaybackSpeedModel::kFactors.size(); ++i) {
    const int iItem = static_cast<int>(i);
    const int32_t iFactor = CPlaybackSpeedModel::kFactors[i];
    // Each item keeps its factor as item data, and its index matches kFactors, so the model's item
    // numbers are the combo indexes.
    m_pFasterList->addItem(ToQString(CPlaybackSpeedModel::FasterItemText(iItem)), iFactor);
    m_pSlowerList->addItem(ToQString(CPlaybackSpeedModel::SlowerItemText(iItem)), iFactor);
  }
  pGrid->addWidget(m_pOriginal, 0, 0);
  pGrid->addWidget(m_pFaster, 1, 0);
  pGrid->addWidget(m_pFasterList, 1, 1);
  pGrid->addWidget(m_pSlower, 2, 0);
  pGrid->addWidget(m_pSlowerList, 2, 1);
  pLayout->addLayout(pGrid);
  pLayout->addStretch(1);
  AddButtons();

  // Each radio click changes the model first and then redraws every control from it.
  connect(m_pOriginal, &QRadioButton::clicked, this, [this] { m_model.ClickOriginal(); ShowModel(); });
  connect(m_pFaster, &QRadioButton::clicked, this, [this] { m_model.ClickFaster(); ShowModel(); });
  connect(m_pSlower, &QRadioButton::clicked, this, [this] { m_model.ClickSlower(); ShowModel(); });
  connect(m_pFasterList, &QComboBox::currentIndexChanged, this, [this](int iItem) {
    // While ShowModel sets the index, this signal is ignored, so the model is not rewritten from
    // its own display.
    if (!m_bShowing) m_model.SelectFaster(iItem);
  });
  connect(m_pSlowerList, &QComboBox::currentIndexChanged, this, [this](int iItem) {
    if (!m_bShowing) m_model.SelectSlower(iItem);
  });
  // Shows the starting state; for example, numerator 1 and denominator 3 check Slower and select
  // "/3".
  ShowModel();
}

void CPlaybackSpeedDlg::ShowModel() {
  m_bShowing = true;
  using EMode = CPlaybackSpeedModel::EMode;
  m_pOriginal->setChecked(m_model.Mode() == EMode::Original);
  m_pFaster->setChecked(m_model.Mode() == EMode::Faster);
  m_pSlower->setChecked(m_model.Mode() == EMode::Slower);
  m_pFasterList->setEnabled(m_model.FasterListEnabled());
  m_pSlowerList->setEnabled(m_model.SlowerListEnabled());
  // An index of -1 leaves the list with no selection.
  m_pFasterList->setCurrentIndex(m_model.FasterItem());
  m_pSlowerList->setCurrentIndex(m_model.SlowerItem());
  // The flag is cleared only after all controls are set, so no signal from these changes reaches
  // the model.
  m_bShowing = false;
}

// ---------------------------------------------------------------------------------------
// Go to time

CFindPlaybackTimeDlg::CFindPlaybackTimeDlg(const std::u16string& wsStartTime, QWidget* pParent)
    : CShellDialog(pParent, QStringLiteral("Go to time"), 186, 97),
      m_iStartSecondsOfDay(StartSecondsOfDay(wsStartTime)) {
  auto* pLayout = new QVBoxLayout(this);
  auto* pGrid = new QGridLayout;
  pGrid->addWidget(new QLabel(QStringLiteral("Start time:"), this), 0, 0);
  auto* pStart = new QLabel(ToQString(wsStartTime), this);
  NameControl(pStart, "StartTime", IDC_START_TIME);
  pGrid->addWidget(pStart, 0, 1);
  pGrid->addWidget(new QLabel(QStringLiteral("Go to time:"), this), 1, 0);
  m_pTime = new QLineEdit(this);
  NameControl(m_pTime, "GoToTime", IDC_GO_TO_TIME);
  pGrid->addWidget(m_pTime, 1, 1);
  pGrid->addWidget(new QLabel(QStringLiteral("HH:MM or HH:MM:SS"), this), 2, 1);
  pLayout->addLayout(pGrid);
  pLayout->addStretch(1);
  AddButtons();
}

void CFindPlaybackTimeDlg::OnOK() {
  int32_t iOffset = 0;
  // The typed text is checked against the recording's start second of the day; only Ok yields an
  // offset.
  EGoToTimeInput eResult = ParseGoToTimeInput(FromQString(m_pTime->text()), m_iStartSecondsOfDay, iOffset);
  if (eResult != EGoToTimeInput::Ok) {
    // The message matches the kind of failure, and returning without accept keeps the dialog open
    // for another try.
    ShowMessageBox(this, std::u16string(GoToTimeInputMessage(eResult)), std::u16string(kGoToTimeCaption));
    return;
  }
  // The offset is stored only on success, so OffsetSeconds stays 0 after a rejected entry followed
  // by Cancel.
  m_iOffsetSeconds = iOffset;
  accept();
}
