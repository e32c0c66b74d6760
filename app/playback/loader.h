// The program's side of the player plug-ins: finding the ".mpl" modules in the program
// folder, loading them, creating players (through a private copy of the module for modules
// that can serve only one player each), and setting the player up for the main window.
#pragma once

#include "mediaplayer.h"
#include "foundation/threads.h"

#include <cstdint>
#include <string>
#include <vector>

class ITextLogger;

// One discovered module.
class PlayerLibrary {
 public:
  enum ELoadResult : int32_t { lrLoaded = 0, lrNotLoaded = 1, lrNoCreateExport = 2 };

  PlayerLibrary() = default;
  ~PlayerLibrary();  // calls "Destroy" if exported and unloads the module
  PlayerLibrary(const PlayerLibrary&) = delete;
  PlayerLibrary& operator=(const PlayerLibrary&) = delete;
  PlayerLibrary(PlayerLibrary&& other) noexcept;
  PlayerLibrary& operator=(PlayerLibrary&& other) noexcept;

  // Loads folder + file name (the folder ends with '/'). The library name is the file
  // name without its last extension, replaced by "GetLibraryName" when exported (texts of
  // 260 units or more are not taken); "Init" is called when exported.
  ELoadResult Load(const std::u16string& wsFolder, const std::u16string& wsFileName);

  // A new player with reference count 0, or null. Modules that cannot serve several
  // players get a private copy per player.
  IMediaStreamPlayer* CreatePlayer() const;

  const std::u16string& GetPath() const { return m_wsPath; }
  const std::u16string& GetName() const { return m_wsName; }
  bool SupportsMultiplePlayers() const { return m_bSupportsMultiplePlayers; }
  // The revision of IMediaStreamPlayer its players implement (kPlayerInterface*).
  int32_t GetInterfaceRevision() const { return m_iInterfaceRevision; }
  bool IsLoaded() const { return m_hModule != nullptr; }
  PFN_CreateAudioDecoder GetCreateAudioDecoder() const { return m_pfnCreateAudioDecoder; }

 private:
  void Unload();

  std::u16string m_wsPath;  // folder + file name
  std::u16string m_wsName;  // the library's display name
  void* m_hModule = nullptr;
  PFN_CreateMediaStreamPlayer m_pfnCreatePlayer = nullptr;
  PFN_CreateAudioDecoder m_pfnCreateAudioDecoder = nullptr;
  bool m_bSupportsMultiplePlayers = true;
  int32_t m_iInterfaceRevision = kPlayerInterfaceBase;
};

// The ordered list of modules found in a folder; owned by the main window.
class PlayerLibraryList {
 public:
  // Discovery in the program folder.
  PlayerLibraryList();
  // Discovery in the given folder (ending with '/').
  explicit PlayerLibraryList(const std::u16string& wsFolder);
  PlayerLibraryList(const PlayerLibraryList&) = delete;
  PlayerLibraryList& operator=(const PlayerLibraryList&) = delete;

  // Loads every regular "*.mpl" file of the folder in the order the file system lists
  // them; returns the number of modules appended.
  int32_t Discover(const std::u16string& wsFolder);
  // Index of the first entry whose library name is exactly wsName, or -1.
  int32_t FindByName(const std::u16string& wsName) const;
  int32_t GetCount() const { return static_cast<int32_t>(m_vEntries.size()); }
  const PlayerLibrary& operator[](int32_t i) const { return m_vEntries[static_cast<size_t>(i)]; }

 private:
  std::vector<PlayerLibrary> m_vEntries;
};

// The name of the module the main window plays with.
inline constexpr char16_t kLumetraLibraryName[] = u"Lumetra Engine";

// Forwards every slot to a player made by a private copy of its module, and owns that
// copy: the loaded copy and its file are released with the proxy.
class CLibraryAttachedMediaStreamPlayer : public IMediaStreamPlayer {
 public:
  CLibraryAttachedMediaStreamPlayer() = default;
  virtual ~CLibraryAttachedMediaStreamPlayer();

  // Copies the module to the temporary folder, loads the copy and creates its player.
  bool Attach(const std::u16string& wsModulePath);
  const std::u16string& GetCopyPath() const { return m_wsCopyPath; }

  bool Write(const void* pData, int32_t iSize, int64_t llTimestamp) override;
  void EndOfStream() override;
  int32_t GetInputMode() override;
  void SetFrameRate(double dFramesPerSecond) override;
  void SetSpeed(double dFactor) override;
  void ReservedPlayerSlot(int32_t iValue) override;
  void SetInput(IStreamReader* pReader, const char* szFormat) override;
  bool SetStreamHeader(const void* pData, int32_t iSize) override;
  void SetLogger(ITextLogger* pLogger) override;
  void SetVisualLocation(IVideoWindow* pWindow, int32_t iLeft, int32_t iTop, int32_t iRight,
                         int32_t iBottom) override;
  bool Start() override;
  bool Stop() override;
  double GetFreeSpaceRatio() override;
  bool Pause() override;
  bool ResetBuffer() override;
  void Close() override;
  void Resume() override;
  void SetOptions(int32_t iOptions) override;
  int32_t GetBufferedBytes() override;
  void SetAudioDevice(uint32_t uiDeviceID) override;
  void SetStreamName(const char* szName) override;
  bool SaveCurrentFrame(const char16_t* wszPath) override;
  int64_t GetCurrentTimestamp() override;
  void SetRotation(int32_t iDegrees) override;
  void GetVideoSize(int32_t* piWidth, int32_t* piHeight) override;
  void SetVideoSizeListener(IVideoSizeListener* pListener) override;
  // Forwarded only when the attached module's players have these slots.
  bool HoldPicture(int32_t iPicturesToSkip) override;
  bool IsPictureHeld() override;
  void SetDecodedPictureListener(IDecodedPictureListener* pListener) override;
  int64_t GetShownPicturePosition() override;
  bool HoldNumberedPicture(int64_t llFirstPicture, int32_t iPicturesToSkip, int32_t iPicturesToKeep) override;
  bool ShowCachedPicture(int64_t llPicture) override;
  bool AdvanceHeldPicture() override;

 private:
  IMediaStreamPlayer* m_pInner = nullptr;  // one reference held
  void* m_hModule = nullptr;               // the loaded copy
  std::u16string m_wsCopyPath;
  int32_t m_iInterfaceRevision = kPlayerInterfaceBase;
};

// What the main window gives its player.
struct SMediaPlayerSettings {
  ITextLogger* pLogger = nullptr;  // the message log recorder, or null
  double dFrameRate = 25.0;
  double dSpeed = 1.0;
  IVideoWindow* pVideoWindow = nullptr;
  int32_t iLeft = 0, iTop = 0, iRight = 0, iBottom = 0;  // the video window's rectangle
};

// The main window's player set-up, called once at window creation. Without a player
// (rpPlayer null) one is made from the selected library (null: none selected), given its
// reference, the logger and audio device 0; then, always, the frame rate, speed and
// video window. False when there is no player.
bool InitMediaPlayer(IMediaStreamPlayer*& rpPlayer, const PlayerLibrary* pSelectedLibrary,
                     const SMediaPlayerSettings& settings);
