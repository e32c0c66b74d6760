// The program's module loader: discovery in a folder, selection by name, private copies
// for modules that serve one player each, and the main window's player set-up.
#include "app/playback/loader.h"
#include "foundation/fileaccess.h"
#include "foundation/textutil.h"
#include "plugin_support.h"

#include <gtest/gtest.h>
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace plugintest;
namespace fs = std::filesystem;

namespace {

std::u16string Wide(const std::string& s) { return UTF8ToWide(s); }
std::string Narrow(const std::u16string& s) { return WideToUTF8(s); }

void CopyModule(const std::string& fake, const std::string& folder, const std::string& name) {
  fs::copy_file(std::string(FAKE_MODULE_DIR) + "/" + fake + ".mpl", folder + "/" + name,
                fs::copy_options::overwrite_existing);
}

TEST(PluginLoader, DiscoveryTakesLoadableModulesInDirectoryOrder) {
  CTempFolder folder;
  CopyModule("fake_named", folder.Path(), "a.mpl");
  CopyModule("fake_named", folder.Path(), "b.mpl");
  CopyModule("fake_nocreate", folder.Path(), "nocreate.mpl");
  CopyModule("fake_named", folder.Path(), "named.txt");  // not a module name
  std::ofstream(folder.Path() + "/broken.mpl") << "not a shared object";
  fs::create_directory(folder.Path() + "/folder.mpl");

  PlayerLibrary broken, nocreate;
  EXPECT_EQ(broken.Load(Wide(folder.Path() + "/"), u"broken.mpl"), PlayerLibrary::lrNotLoaded);
  EXPECT_EQ(nocreate.Load(Wide(folder.Path() + "/"), u"nocreate.mpl"), PlayerLibrary::lrNoCreateExport);
  EXPECT_FALSE(nocreate.IsLoaded());

  PlayerLibraryList list(Wide(folder.Path() + "/"));
  ASSERT_EQ(list.GetCount(), 2);
  // Both call themselves "Lumetra Engine": the first one the directory scan lists is used.
  std::vector<std::u16string> order;
  ListFilesByExtension(Wide(folder.Path() + "/"), u".mpl", order);
  std::u16string firstModule;
  for (const auto& name : order)
    if (name == u"a.mpl" || name == u"b.mpl") {
      firstModule = name;
      break;
    }
  EXPECT_EQ(list.FindByName(kLumetraLibraryName), 0);
  EXPECT_EQ(list[0].GetPath(), Wide(folder.Path() + "/") + firstModule);
  EXPECT_EQ(list[0].GetName(), u"Lumetra Engine");
  EXPECT_EQ(list.FindByName(u"lumetra engine"), -1);  // names match exactly
  EXPECT_TRUE(list[0].SupportsMultiplePlayers());     // no export: true
  EXPECT_EQ(list[0].GetInterfaceRevision(), kPlayerInterfaceBase);  // no export: the base slots

  IMediaStreamPlayer* pPlayer = list[0].CreatePlayer();
  ASSERT_NE(pPlayer, nullptr);
  EXPECT_EQ(pPlayer->AddRef(), 1);
  EXPECT_EQ(pPlayer->GetInputMode(), 7);
  EXPECT_EQ(pPlayer->Release(), 0);
}

TEST(PluginLoader, ModuleWithoutNameExportIsKnownByItsFileName) {
  CTempFolder folder;
  CopyModule("fake_plain", folder.Path(), "Lumetra Engine.mpl");
  CopyModule("fake_single", folder.Path(), "single.mpl");
  PlayerLibraryList list(Wide(folder.Path()));
  ASSERT_EQ(list.GetCount(), 2);
  const int32_t i = list.FindByName(kLumetraLibraryName);
  ASSERT_GE(i, 0);
  EXPECT_EQ(Narrow(list[i].GetPath()), folder.Path() + "/Lumetra Engine.mpl");
  EXPECT_GE(list.FindByName(u"Single Engine"), 0);
}

TEST(PluginLoader, SinglePlayerModulesRunFromPrivateCopies) {
  CTempFolder folder, temp;
  CopyModule("fake_single", folder.Path(), "single.mpl");
  setenv("TMPDIR", temp.Path().c_str(), 1);
  PlayerLibraryList list(Wide(folder.Path()));
  const int32_t i = list.FindByName(u"Single Engine");
  ASSERT_GE(i, 0);
  EXPECT_FALSE(list[i].SupportsMultiplePlayers());
  EXPECT_EQ(list[i].GetInterfaceRevision(), kPlayerInterfaceBase);

  IMediaStreamPlayer* pFirst = list[i].CreatePlayer();
  IMediaStreamPlayer* pSecond = list[i].CreatePlayer();
  ASSERT_NE(pFirst, nullptr);
  ASSERT_NE(pSecond, nullptr);
  EXPECT_EQ(pFirst->AddRef(), 1);  // the proxy comes with count 0 too
  pSecond->AddRef();
  // Every slot is forwarded to the inner player of the copy.
  EXPECT_EQ(pFirst->GetInputMode(), 7);
  pFirst->SetFrameRate(12.5);
  EXPECT_DOUBLE_EQ(pFirst->GetFreeSpaceRatio(), 12.5);
  EXPECT_DOUBLE_EQ(pSecond->GetFreeSpaceRatio(), 0.0);  // its own copy, its own player
  // The copy's players have neither HoldPicture nor the picture report: the proxy answers
  // without calling them.
  EXPECT_FALSE(pFirst->HoldPicture(3));
  EXPECT_FALSE(pFirst->IsPictureHeld());
  pFirst->SetDecodedPictureListener(nullptr);
  EXPECT_EQ(pFirst->GetShownPicturePosition(), -1);

  auto* pProxy = dynamic_cast<CLibraryAttachedMediaStreamPlayer*>(pFirst);
  ASSERT_NE(pProxy, nullptr);
  const std::string copy = Narrow(pProxy->GetCopyPath());
  const std::string prefix = temp.Path() + "/single.mpl." + std::to_string(getpid() & 0x7FFFFFFF) + ".";
  EXPECT_EQ(copy.compare(0, prefix.size(), prefix), 0) << copy;
  EXPECT_TRUE(fs::exists(copy));
  int copies = 0;
  for (const auto& entry : fs::directory_iterator(temp.Path())) copies += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(copies, 2);

  EXPECT_EQ(pFirst->Release(), 0);
  EXPECT_FALSE(fs::exists(copy));  // the copy goes with its player
  pSecond->Release();
  EXPECT_TRUE(fs::is_empty(temp.Path()));
  unsetenv("TMPDIR");
}

TEST(PluginLoader, InitMediaPlayerWithTheBuiltModule) {
  // Keeps the module and the libraries it brings mapped after the list unloads it, so that
  // the leak checker still sees what those libraries hold in their globals.
  ASSERT_NE(dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_NODELETE), nullptr);
  PlayerLibraryList list(Wide(std::string(QUILLON_BINARY_DIR) + "/bin/"));
  const int32_t i = list.FindByName(kLumetraLibraryName);
  ASSERT_GE(i, 0);
  EXPECT_EQ(Narrow(list[i].GetPath()), std::string(QUILLON_BINARY_DIR) + "/bin/Lumetra.mpl");
  EXPECT_EQ(list[i].GetInterfaceRevision(), kPlayerInterfacePictureCache);

  IMediaStreamPlayer* pPlayer = nullptr;
  SMediaPlayerSettings settings;
  EXPECT_FALSE(InitMediaPlayer(pPlayer, nullptr, settings));  // nothing selected
  EXPECT_EQ(pPlayer, nullptr);

  CCaptureWindow window(320, 240);
  settings.pVideoWindow = &window;
  settings.iRight = 320;
  settings.iBottom = 240;
  ASSERT_TRUE(InitMediaPlayer(pPlayer, &list[i], settings));
  ASSERT_NE(pPlayer, nullptr);
  IMediaStreamPlayer* pSame = pPlayer;
  settings.dSpeed = 2.0;
  EXPECT_TRUE(InitMediaPlayer(pPlayer, &list[i], settings));  // no second player
  EXPECT_EQ(pPlayer, pSame);
  EXPECT_EQ(pPlayer->Release(), 0);  // the program held exactly one reference
}

}  // namespace
