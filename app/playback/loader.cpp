/*
 * Finds, loads and wraps player plug-in modules through dlopen and dlsym.
 * PlayerLibraryList::Discover loads each exact ".mpl" file of a folder into a PlayerLibrary, which
 * keeps the module handle and its create export and reads optional exports for the name,
 * initialisation, the single-player limit and the interface revision. CreatePlayer either calls
 * the module's factory directly or, for single-player modules, builds a
 * CLibraryAttachedMediaStreamPlayer. That proxy copies the module file to a uniquely named
 * temporary path, loads the copy and forwards calls to its player, checking the revision before
 * newer slots. InitMediaPlayer creates or reconfigures the main window's player.
 */
#include "app/playback/loader.h"

#include "foundation/fileaccess.h"
#include "foundation/logger.h"
#include "foundation/stagevars.h"
#include "foundation/textutil.h"

#include <dlfcn.h>
#include <unistd.h>

#include <mutex>
#include <random>
#include <utility>

namespace {

// The program's random source (one per process).
class CRandomizer {
 public:
  // One engine and its mutex are made on the first call, and the engine is seeded once from
  // std::random_device. The lock serialises draws because mt19937 keeps state between calls.
  static uint32_t Next() {
    static std::mutex mutex;
    static std::mt19937 engine{std::random_device{}()};
    std::lock_guard<std::mutex> lock(mutex);
    return engine();
  }
};

// RTLD_NOW binds every symbol at load, so a module with unresolved symbols fails here with null
// rather than later inside a call. RTLD_LOCAL keeps its symbols from resolving those of later
// loads.
void* LoadModule(const std::u16string& wsPath) {
  return dlopen(WideToUTF8(wsPath).c_str(), RTLD_NOW | RTLD_LOCAL);
}

template <class T>
T FindExport(void* hModule, const char* szName) {
  return reinterpret_cast<T>(dlsym(hModule, szName));
}

// A null handle does nothing. "Destroy" runs, when exported, while the module is still mapped, and
// only after that is the module closed.
void CallDestroyAndUnload(void* hModule) {
  if (!hModule) return;
  if (auto pfnDestroy = FindExport<PFN_Destroy>(hModule, MPL_EXPORT_DESTROY)) pfnDestroy();
  dlclose(hModule);
}

std::u16string AsciiToWide(const std::string& s) { return UTF8ToWide(s); }

// A module without the export, or one that reports less, has the base slots only.
int32_t InterfaceRevisionOf(void* hModule) {
  auto pfnRevision = FindExport<PFN_GetPlayerInterfaceRevision>(hModule, MPL_EXPORT_GET_PLAYER_INTERFACE_REVISION);
  const int32_t iRevision = pfnRevision ? pfnRevision() : kPlayerInterfaceBase;
  // Clamped from below: a module reporting a revision under kPlayerInterfaceBase is treated as the
  // base revision.
  return iRevision > kPlayerInterfaceBase ? iRevision : kPlayerInterfaceBase;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// PlayerLibrary

PlayerLibrary::~PlayerLibrary() { Unload(); }

// Members start at their defaults, so the Unload inside the assignment sees a null handle and does
// nothing.
PlayerLibrary::PlayerLibrary(PlayerLibrary&& other) noexcept { *this = std::move(other); }

PlayerLibrary& PlayerLibrary::operator=(PlayerLibrary&& other) noexcept {
  if (this != &other) {
    // Releases this object's own module before taking over the other's.
    Unload();
    m_wsPath = std::move(other.m_wsPath);
    m_wsName = std::move(other.m_wsName);
    // exchange leaves the source without a handle or factories, so its destructor's Unload does
    // not close the module now owned here.
    m_hModule = std::exchange(other.m_hModule, nullptr);
    m_pfnCreatePlayer = std::exchange(other.m_pfnCreatePlayer, nullptr);
    m_pfnCreateAudioDecoder = std::exchange(other.m_pfnCreateAudioDecoder, nullptr);
    m_bSupportsMultiplePlayers = other.m_bSupportsMultiplePlayers;
    m_iInterfaceRevision = other.m_iInterfaceRevision;
  }
  return *this;
}

void PlayerLibrary::Unload() {
  CallDestroyAndUnload(m_hModule);
  m_hModule = nullptr;
  m_pfnCreatePlayer = nullptr;
  m_pfnCreateAudioDecoder = nullptr;
}

PlayerLibrary::ELoadResult PlayerLibrary::Load(const std::u16string& wsFolder, const std::u16string& wsFileName) {
  Unload();
  // Only the last extension is dropped: "cam.v2.mpl" gives the name "cam.v2", and a name without a
  // dot is kept whole.
  const size_t uiDot = wsFileName.rfind(u'.');
  m_wsName = uiDot == std::u16string::npos ? wsFileName : wsFileName.substr(0, uiDot);
  // No separator is added, so wsFolder must already end with '/'.
  m_wsPath = wsFolder + wsFileName;
  m_hModule = LoadModule(m_wsPath);
  if (!m_hModule) return lrNotLoaded;
  m_pfnCreatePlayer = FindExport<PFN_CreateMediaStreamPlayer>(m_hModule, MPL_EXPORT_CREATE_PLAYER);
  if (!m_pfnCreatePlayer) {
    dlclose(m_hModule);  // not a player module: unloaded without "Destroy"
    m_hModule = nullptr;
    return lrNoCreateExport;
  }
  // Optional: stays null when the module has no audio decoder export.
  m_pfnCreateAudioDecoder = FindExport<PFN_CreateAudioDecoder>(m_hModule, MPL_EXPORT_CREATE_AUDIO_DECODER);
  if (auto pfnName = FindExport<PFN_GetLibraryName>(m_hModule, MPL_EXPORT_GET_LIBRARY_NAME)) {
    if (const char16_t* wszName = pfnName()) {
      // The scan stops at 260 units, so a text with no terminator within that bound is never read
      // further and the name taken from the file is kept.
      size_t uiLength = 0;
      while (uiLength < 260 && wszName[uiLength]) ++uiLength;
      if (uiLength < 260) m_wsName.assign(wszName, uiLength);  // copied at once
    }
  }
  // Init runs after the name is read and before the multiple-player and revision queries.
  if (auto pfnInit = FindExport<PFN_Init>(m_hModule, MPL_EXPORT_INIT)) pfnInit();
  auto pfnMultiple = FindExport<PFN_SupportsSingleModuleMultiplePlayers>(m_hModule, MPL_EXPORT_SUPPORTS_MULTIPLE_PLAYERS);
  // A module that does not export the query is taken to serve several players.
  m_bSupportsMultiplePlayers = pfnMultiple ? pfnMultiple() : true;
  m_iInterfaceRevision = InterfaceRevisionOf(m_hModule);
  return lrLoaded;
}

IMediaStreamPlayer* PlayerLibrary::CreatePlayer() const {
  CExVarsFrame frame("PL::CP");
  if (!m_hModule || !m_pfnCreatePlayer) return nullptr;
  // Players from a shareable module come straight from its factory, with no proxy.
  if (m_bSupportsMultiplePlayers) return m_pfnCreatePlayer();
  // The proxy starts with count 0, like every new player handed to the program.
  auto* pProxy = new AutoDeleteThreadObjectImpl<CLibraryAttachedMediaStreamPlayer>();
  if (!pProxy->Attach(m_wsPath)) {
    // The AddRef and Release pair takes the proxy from 0 to 1 and back to 0. This makes the
    // auto-delete object free itself, which runs the destructor that unloads the module and
    // deletes any copy.
    pProxy->AddRef();
    pProxy->Release();  // deletes it, with its copy
    return nullptr;
  }
  return pProxy;
}

// ---------------------------------------------------------------------------------------
// PlayerLibraryList

PlayerLibraryList::PlayerLibraryList() { Discover(GetModuleFolder()); }

PlayerLibraryList::PlayerLibraryList(const std::u16string& wsFolder) { Discover(wsFolder); }

int32_t PlayerLibraryList::Discover(const std::u16string& wsFolder) {
  CExVarsFrame frame("PLL::Disc");
  // An empty folder finds nothing; otherwise a missing trailing '/' is added before listing.
  if (wsFolder.empty()) return 0;
  std::u16string wsBase = wsFolder;
  if (wsBase.back() != u'/') wsBase.push_back(u'/');
  std::vector<std::u16string> vNames;
  // A negative result from the listing is treated as no modules at all.
  if (ListFilesByExtension(wsBase, u".mpl", vNames) < 0) return 0;
  int32_t iAppended = 0;
  for (const std::u16string& wsName : vNames) {
    // Only the exact extension counts: "x.MPL" is not a module.
    if (wsName.size() < 4 || wsName.compare(wsName.size() - 4, 4, u".mpl") != 0) continue;
    PlayerLibrary library;
    // Modules that fail to load or lack the create export are left out, so list indices count only
    // loaded modules.
    if (library.Load(wsBase, wsName) != PlayerLibrary::lrLoaded) continue;  // skipped silently
    m_vEntries.push_back(std::move(library));
    ++iAppended;
  }
  return iAppended;
}

// Linear search in discovery order, so when names are duplicated the first loaded module wins.
int32_t PlayerLibraryList::FindByName(const std::u16string& wsName) const {
  for (size_t i = 0; i < m_vEntries.size(); ++i)
    if (m_vEntries[i].GetName() == wsName) return static_cast<int32_t>(i);
  return -1;
}

// ---------------------------------------------------------------------------------------
// CLibraryAttachedMediaStreamPlayer

bool CLibraryAttachedMediaStreamPlayer::Attach(const std::u16string& wsModulePath) {
  CExVarsFrame frame("LAMSP::Att");
  // Only the text after the last '/' names the copy; a path without '/' is used whole.
  const size_t uiSlash = wsModulePath.rfind(u'/');
  const std::u16string wsFileName = uiSlash == std::u16string::npos ? wsModulePath : wsModulePath.substr(uiSlash + 1);
  // The process id, masked to 31 bits, and a random number make the copy's name distinct per
  // process and per proxy, for example "player.mpl.4120.2891734" after the temporary folder.
  const uint32_t uiPid = static_cast<uint32_t>(getpid()) & 0x7FFFFFFFu;
  m_wsCopyPath = GetTempFolder() + wsFileName + u"." + AsciiToWide(std::to_string(uiPid)) + u"." +
                 AsciiToWide(std::to_string(CRandomizer::Next()));
  // Clearing the path on failure keeps the destructor from deleting a file that was never made.
  if (!CopyFileWithTimes(wsModulePath, m_wsCopyPath)) {  // the foundation logs the failure
    m_wsCopyPath.clear();
    return false;
  }
  m_hModule = LoadModule(m_wsCopyPath);
  // From here on the copy file exists and the path stays set, so after each failure below the
  // destructor still deletes the file.
  if (!m_hModule) return false;
  // Unlike in Load, Init runs here before the create export is checked.
  if (auto pfnInit = FindExport<PFN_Init>(m_hModule, MPL_EXPORT_INIT)) pfnInit();
  auto pfnCreate = FindExport<PFN_CreateMediaStreamPlayer>(m_hModule, MPL_EXPORT_CREATE_PLAYER);
  if (!pfnCreate) {
    dlclose(m_hModule);
    m_hModule = nullptr;
    return false;
  }
  m_iInterfaceRevision = InterfaceRevisionOf(m_hModule);
  // The reference taken here is the one the destructor releases. A null player fails Attach and
  // CreatePlayer then discards the proxy, so a proxy that is handed out always has an inner
  // player.
  m_pInner = pfnCreate();
  if (!m_pInner) return false;
  m_pInner->AddRef();
  return true;
}

CLibraryAttachedMediaStreamPlayer::~CLibraryAttachedMediaStreamPlayer() {
  // The inner player is released first, while its module is still loaded. The module is then
  // destroyed and closed, and only after that is the file it was loaded from deleted.
  if (m_pInner) m_pInner->Release();
  m_pInner = nullptr;
  CallDestroyAndUnload(m_hModule);
  m_hModule = nullptr;
  if (!m_wsCopyPath.empty()) DeleteFileWithLog(m_wsCopyPath);
}

bool CLibraryAttachedMediaStreamPlayer::Write(const void* pData, int32_t iSize, int64_t llTimestamp) {
  // Each forwarder relies on a successful Attach, which guarantees that m_pInner is set.
  return m_pInner->Write(pData, iSize, llTimestamp);
}
void CLibraryAttachedMediaStreamPlayer::EndOfStream() { m_pInner->EndOfStream(); }
int32_t CLibraryAttachedMediaStreamPlayer::GetInputMode() { return m_pInner->GetInputMode(); }
void CLibraryAttachedMediaStreamPlayer::SetFrameRate(double d) { m_pInner->SetFrameRate(d); }
void CLibraryAttachedMediaStreamPlayer::SetSpeed(double d) { m_pInner->SetSpeed(d); }
void CLibraryAttachedMediaStreamPlayer::ReservedPlayerSlot(int32_t i) { m_pInner->ReservedPlayerSlot(i); }
void CLibraryAttachedMediaStreamPlayer::SetInput(IStreamReader* p, const char* sz) { m_pInner->SetInput(p, sz); }
bool CLibraryAttachedMediaStreamPlayer::SetStreamHeader(const void* p, int32_t i) {
  return m_pInner->SetStreamHeader(p, i);
}
void CLibraryAttachedMediaStreamPlayer::SetLogger(ITextLogger* p) { m_pInner->SetLogger(p); }
void CLibraryAttachedMediaStreamPlayer::SetVisualLocation(IVideoWindow* p, int32_t l, int32_t t, int32_t r,
                                                          int32_t b) {
  m_pInner->SetVisualLocation(p, l, t, r, b);
}
bool CLibraryAttachedMediaStreamPlayer::Start() { return m_pInner->Start(); }
bool CLibraryAttachedMediaStreamPlayer::Stop() { return m_pInner->Stop(); }
double CLibraryAttachedMediaStreamPlayer::GetFreeSpaceRatio() { return m_pInner->GetFreeSpaceRatio(); }
bool CLibraryAttachedMediaStreamPlayer::Pause() { return m_pInner->Pause(); }
bool CLibraryAttachedMediaStreamPlayer::ResetBuffer() { return m_pInner->ResetBuffer(); }
void CLibraryAttachedMediaStreamPlayer::Close() { m_pInner->Close(); }
void CLibraryAttachedMediaStreamPlayer::Resume() { m_pInner->Resume(); }
void CLibraryAttachedMediaStreamPlayer::SetOptions(int32_t i) { m_pInner->SetOptions(i); }
int32_t CLibraryAttachedMediaStreamPlayer::GetBufferedBytes() { return m_pInner->GetBufferedBytes(); }
void CLibraryAttachedMediaStreamPlayer::SetAudioDevice(uint32_t ui) { m_pInner->SetAudioDevice(ui); }
void CLibraryAttachedMediaStreamPlayer::SetStreamName(const char* sz) { m_pInner->SetStreamName(sz); }
bool CLibraryAttachedMediaStreamPlayer::SaveCurrentFrame(const char16_t* wsz) {
  return m_pInner->SaveCurrentFrame(wsz);
}
int64_t CLibraryAttachedMediaStreamPlayer::GetCurrentTimestamp() { return m_pInner->GetCurrentTimestamp(); }
void CLibraryAttachedMediaStreamPlayer::SetRotation(int32_t i) { m_pInner->SetRotation(i); }
void CLibraryAttachedMediaStreamPlayer::GetVideoSize(int32_t* pw, int32_t* ph) { m_pInner->GetVideoSize(pw, ph); }
void CLibraryAttachedMediaStreamPlayer::SetVideoSizeListener(IVideoSizeListener* p) {
  m_pInner->SetVideoSizeListener(p);
}
bool CLibraryAttachedMediaStreamPlayer::HoldPicture(int32_t i) {
  // The revision check short-circuits, so modules below kPlayerInterfacePictureHold are never
  // called for these slots and report false.
  return m_iInterfaceRevision >= kPlayerInterfacePictureHold && m_pInner->HoldPicture(i);
}
bool CLibraryAttachedMediaStreamPlayer::IsPictureHeld() {
  return m_iInterfaceRevision >= kPlayerInterfacePictureHold && m_pInner->IsPictureHeld();
}

void CLibraryAttachedMediaStreamPlayer::SetDecodedPictureListener(IDecodedPictureListener* p) {
  if (m_iInterfaceRevision >= kPlayerInterfacePictureReport) m_pInner->SetDecodedPictureListener(p);
}
int64_t CLibraryAttachedMediaStreamPlayer::GetShownPicturePosition() {
  // -1 stands for no shown position when the module's revision is below the picture-report slots.
  return m_iInterfaceRevision >= kPlayerInterfacePictureReport ? m_pInner->GetShownPicturePosition() : -1;
}
bool CLibraryAttachedMediaStreamPlayer::HoldNumberedPicture(int64_t llFirst, int32_t iSkip, int32_t iKeep) {
  return m_iInterfaceRevision >= kPlayerInterfacePictureCache && m_pInner->HoldNumberedPicture(llFirst, iSkip, iKeep);
}
bool CLibraryAttachedMediaStreamPlayer::ShowCachedPicture(int64_t llPicture) {
  return m_iInterfaceRevision >= kPlayerInterfacePictureCache && m_pInner->ShowCachedPicture(llPicture);
}
bool CLibraryAttachedMediaStreamPlayer::AdvanceHeldPicture() {
  return m_iInterfaceRevision >= kPlayerInterfacePictureCache && m_pInner->AdvanceHeldPicture();
}

// ---------------------------------------------------------------------------------------
// InitMediaPlayer

bool InitMediaPlayer(IMediaStreamPlayer*& rpPlayer, const PlayerLibrary* pSelectedLibrary,
                     const SMediaPlayerSettings& settings) {
  CExVarsFrame frame("MF::IMP");
  // A player is created only when none exists yet. An existing player skips creation, the logger
  // and the audio device and just gets the settings below.
  if (!rpPlayer) {
    if (!pSelectedLibrary) return false;
    IMediaStreamPlayer* pPlayer = pSelectedLibrary->CreatePlayer();
    if (!pPlayer) return false;
    // CreatePlayer hands back a count of 0, so this reference is the one rpPlayer owns.
    pPlayer->AddRef();
    rpPlayer = pPlayer;
    rpPlayer->SetLogger(settings.pLogger);
    rpPlayer->SetAudioDevice(0);
  }
  // Runs for both new and existing players, so repeated calls refresh the frame rate, speed and
  // video location.
  rpPlayer->SetFrameRate(settings.dFrameRate);
  rpPlayer->SetSpeed(settings.dSpeed);
  rpPlayer->SetVisualLocation(settings.pVideoWindow, settings.iLeft, settings.iTop, settings.iRight,
                              settings.iBottom);
  return true;
}
