// The buffered reader and the connections under it: token search across buffer fills, the
// read, peek and skip paths, line reading, and unscrambling by file position.
#include "app/recording/bufferedreader.h"
#include "app/recording/connection.h"
#include "app/recording/decryption.h"
#include "app/recording/recordingstate.h"
#include "recording_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace rectest;

namespace {

using MemoryConnection = AutoDeleteThreadObjectImpl<CMemoryConnection>;

// Gives the same bytes for a given seed on every run. The values are 0, 1 and 2, so the zero runs
// are broken up often.
std::string Pattern(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(random() % 3);  // zeros and ones: many tokens and near-misses
  return s;
}

// Gives the expected token offsets by checking every byte offset. After a hit it jumps past the
// whole token, so matches never overlap. For example, with five zero bytes then 1 and token 00 00
// 00 01, the one hit is at offset 2. The reader loop below skips the token after each find in the
// same way.
std::vector<uint64_t> NaiveFind(const std::string& data, const std::string& token) {
  std::vector<uint64_t> hits;
  for (size_t i = 0; i + token.size() <= data.size();) {
    if (data.compare(i, token.size(), token) == 0) {
      hits.push_back(i);
      i += token.size();
    } else {
      ++i;
    }
  }
  return hits;
}

}  // namespace

// Every token is found at its place whatever the buffer size, also when it straddles two
// fills of the buffer.
TEST(BufferedReader, ReadUntilTokenFindsEveryTokenAcrossRefills) {
  // The explicit length keeps the embedded zero bytes. Built from the literal alone, the string
  // would stop at the first zero and be empty.
  const std::string token("\x00\x00\x00\x01", 4);
  const std::string data = Pattern(20000, 7);
  const std::vector<uint64_t> expected = NaiveFind(data, token);
  // Makes sure the pattern gives the search real work. With only a few tokens, matching lists
  // would show little.
  ASSERT_GT(expected.size(), 100u);
  // Sizes of 6 to 8 are just above the 4-byte token, so a token often straddles two fills. The
  // large sizes rarely split one.
  for (int32_t bufferSize : {6, 7, 8, 13, 64, 4096, CBufferedConnectionReader::kDefaultBufferSize}) {
    SCOPED_TRACE(bufferSize);
    auto* connection = new MemoryConnection(data.data(), data.size());
    CBufferedConnectionReader reader(connection, bufferSize);
    std::vector<uint64_t> found;
    int64_t skipped = 0;
    uint64_t position = 0;
    // Each call reports in skipped the bytes it passed over before the token. Adding them up gives
    // the token's offset in the data, which must agree with the reader's consumed count.
    while (reader.ReadUntilToken(token.data(), 4, &skipped) == ebrFound) {
      position += static_cast<uint64_t>(skipped);
      EXPECT_EQ(position, reader.GetConsumed());
      found.push_back(position);
      // Steps over the token so the next search starts after it. Without this the same token would
      // be found again forever.
      EXPECT_EQ(reader.Skip(4, true), 4);
      position += 4;
    }
    EXPECT_EQ(found, expected);
    // At the end the last tokenLength - 1 bytes stay unread; the rest was passed over.
    EXPECT_EQ(position + static_cast<uint64_t>(skipped) + static_cast<uint64_t>(reader.Unread()), data.size());
  }
}

// The refused lengths are negative, as long as the 8-byte buffer, and empty for the line
// terminator. A token must fit inside the buffer with room to spare.
TEST(BufferedReader, TokenOperationsRejectBadTokenLengths) {
  const std::string data = "abcdef";
  auto* connection = new MemoryConnection(data.data(), data.size());
  CBufferedConnectionReader reader(connection, 8);
  int64_t skipped = 0;
  int32_t copied = 0;
  char out[8];
  EXPECT_EQ(reader.ReadUntilToken("a", -1, &skipped), ebrBadArgument);
  EXPECT_EQ(reader.ReadUntilToken("abcdefgh", 8, &skipped), ebrBadArgument);
  EXPECT_EQ(reader.ReadBytesUntilToken(out, 8, "a", -1, &copied), ebrBadArgument);
  std::string text;
  EXPECT_EQ(reader.ReadStringEndingWith(text, "", false, 0), ebrBadArgument);
  EXPECT_EQ(reader.ReadStringEndingWith(text, "abcdefgh", false, 0), ebrBadArgument);
  // Nothing was consumed by the refused calls.
  char first = 0;
  // Getting 'a' back shows that the refused calls left the read position at the start.
  EXPECT_EQ(reader.Read(&first, 1, true), 1);
  EXPECT_EQ(first, 'a');
}

TEST(BufferedReader, ReadBytesUntilTokenCopiesUpToTheTokenOrTheLimit) {
  struct Case {
    const char* data;
    int32_t max;
    int32_t result;
    const char* copied;
  };
  // A limit of exactly 5 still finds the token after "hello". A limit of 3 stops with "hel". A
  // token at offset 0 copies nothing and still counts as found.
  const Case cases[] = {
      {"hello|world", 32, ebrFound, "hello"},
      {"hello|world", 5, ebrFound, "hello"},
      {"hello|world", 3, ebrLimitReached, "hel"},
      {"hello world", 32, ebrEndOfData, "hello world"},  // a one-byte token leaves nothing behind
      {"|x", 4, ebrFound, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    auto* connection = new MemoryConnection(c.data, std::strlen(c.data));
    CBufferedConnectionReader reader(connection, 4);  // small: the copy crosses fills
    char out[64] = {};
    // Starting at -1 shows that the call writes the count on every path, including the end of
    // data.
    int32_t copied = -1;
    EXPECT_EQ(reader.ReadBytesUntilToken(out, c.max, "|", 1, &copied), c.result);
    EXPECT_EQ(std::string(out, static_cast<size_t>(copied)), c.copied);
  }
}

TEST(BufferedReader, ReadStringEndingWithReadsLinesAndHonoursTheLimit) {
  // The last line has no terminator, so a line read there cannot end with ebrFound.
  const std::string data = "first\r\nsecond line\r\nthird\r\nlast";
  auto* connection = new MemoryConnection(data.data(), data.size());
  CBufferedConnectionReader reader(connection, 8);
  std::string line;
  ASSERT_EQ(reader.ReadStringEndingWith(line, "\r\n", false, 100), ebrFound);
  EXPECT_EQ(line, "first");
  // The line came back without "\r\n". Skipping two bytes moves past the terminator, so the next
  // call starts on the second line.
  EXPECT_EQ(reader.Skip(2, true), 2);
  line.clear();
  // "second line" is 11 bytes: above a limit of 10 the text is cleared and the buffer emptied.
  EXPECT_EQ(reader.ReadStringEndingWith(line, "\r\n", false, 10), ebrLimitReached);
  EXPECT_TRUE(line.empty());

  const std::string data2 = "a;b;;c";
  auto* connection2 = new MemoryConnection(data2.data(), data2.size());
  CBufferedConnectionReader reader2(connection2, 16);
  std::string text;
  // With true the terminator is kept in the text. The calls read "a;", then "b;" appended, then
  // ";" alone for the empty field. The trailing "c" has no ';', so the last call ends with
  // ebrEndOfData.
  ASSERT_EQ(reader2.ReadStringEndingWith(text, ";", true, 0), ebrFound);
  EXPECT_EQ(text, "a;");
  ASSERT_EQ(reader2.ReadStringEndingWith(text, ";", true, 0), ebrFound);
  EXPECT_EQ(text, "a;b;");  // appends
  text.clear();
  ASSERT_EQ(reader2.ReadStringEndingWith(text, ";", true, 0), ebrFound);
  EXPECT_EQ(text, ";");
  EXPECT_EQ(reader2.ReadStringEndingWith(text, ";", true, 0), ebrEndOfData);
}

TEST(BufferedReader, ReadPeekAndSkip) {
  const std::string data = Pattern(1000, 3);
  struct Case {
    int32_t bufferSize;
    int32_t chunk;
    bool all;
  };
  // Chunks smaller than the buffer go through it; larger ones are read straight.
  const Case cases[] = {{16, 5, true}, {16, 40, true}, {16, 40, false}, {2048, 333, true}, {64, 1000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bufferSize << "/" << c.chunk << "/" << c.all);
    auto* connection = new MemoryConnection(data.data(), data.size());
    CBufferedConnectionReader reader(connection, c.bufferSize);
    char peek = 0;
    // The peeked byte is not consumed: the reads that follow must still rebuild the data from byte
    // 0.
    ASSERT_EQ(reader.Peek(&peek, 1), 1);
    EXPECT_EQ(peek, data[0]);
    std::string got;
    std::vector<char> chunk(static_cast<size_t>(c.chunk));
    for (;;) {
      int32_t n = reader.Read(chunk.data(), c.chunk, c.all);
      if (n <= 0) break;
      got.append(chunk.data(), static_cast<size_t>(n));
    }
    EXPECT_EQ(got, data);
  }
  auto* connection = new MemoryConnection(data.data(), data.size());
  CBufferedConnectionReader reader(connection, 16);
  EXPECT_EQ(reader.Skip(0, true), 0);
  EXPECT_EQ(reader.Skip(100, true), 100);
  char c = 0;
  EXPECT_EQ(reader.Read(&c, 1, true), 1);
  EXPECT_EQ(c, data[100]);
  // After 100 bytes skipped and 1 read, 899 of the 1000 remain. The skip stops at the end and
  // reports only those.
  EXPECT_EQ(reader.Skip(5000, true), 899);
}

// The file connection unscrambles by each byte's file position, however the reads are cut.
TEST(FileConnection, KeyedReadsUnscrambleByFilePosition) {
  CTempFolder temp;
  // That makes 3005 bytes, which is not a multiple of the 6-byte key. The key phase therefore
  // wraps partway through the final reads.
  const std::string plain = Pattern(3001, 11) + "tail";
  const std::string key = "K\xC3\xBC\xE2\x82\xAC";  // "Kü€": 6 bytes
  std::string scrambled = plain;
  int32_t position = 0;
  // The unscrambling is an XOR with the key bytes, so running it on the plain text scrambles it.
  // Running it again from the same key position restores the text.
  UnscrambleBuffer(key, position, reinterpret_cast<uint8_t*>(scrambled.data()), scrambled.size());
  ASSERT_NE(scrambled, plain);
  WriteFile(temp.Dir() / "media.bin", scrambled);

  // Chunks of 5, 6 and 7 sit around the key length, so reads begin at many key phases. A chunk of
  // 5000 is larger than the whole file.
  for (int32_t chunk : {1, 5, 6, 7, 1000, 5000}) {
    SCOPED_TRACE(chunk);
    CFileAccess file;
    ASSERT_TRUE(file.Open(W(temp.Dir() / "media.bin"), efomRead, true));
    ASSERT_TRUE(file.SetPosition(13));  // the connection starts where the file stands
    auto* connection = new AutoDeleteThreadObjectImpl<CFileConnection>();
    // This reference is balanced by the Release at the end of each pass.
    connection->AddRef();
    connection->AttachFile(&file);
    connection->SetKey(key);
    EXPECT_EQ(connection->GetConnectionState(), ecsConnected);
    // The count is taken from the file's position, not from its start: 3005 - 13 = 2992.
    EXPECT_EQ(connection->GetAvailable(), static_cast<int32_t>(plain.size() - 13));
    std::string got;
    std::vector<char> buffer(static_cast<size_t>(chunk));
    int32_t n;
    while ((n = connection->Read(buffer.data(), chunk)) > 0) got.append(buffer.data(), static_cast<size_t>(n));
    EXPECT_EQ(got, plain.substr(13));
    EXPECT_EQ(connection->GetReadState(), ersAtEnd);
    EXPECT_EQ(connection->GetAvailable(), 0);
    connection->Disconnect();  // a borrowed file is forgotten, not closed
    EXPECT_TRUE(file.IsOpen());
    // Once the file is detached there is no source, so a read gives -1 instead of 0 for the end.
    EXPECT_EQ(connection->Read(buffer.data(), 1), -1);
    EXPECT_EQ(connection->GetReadState(), ersNoSource);
    connection->Release();
  }
}

TEST(FileConnection, OwnedFileIsReopenedByReconnect) {
  CTempFolder temp;
  WriteFile(temp.Dir() / "a.bin", "abc");
  auto* connection = new AutoDeleteThreadObjectImpl<CFileConnection>();
  connection->AddRef();
  EXPECT_EQ(connection->GetConnectionState(), ecsDisconnected);
  // Here the connection opens the file itself by path, so Reconnect can open it again and read
  // from the first byte.
  ASSERT_TRUE(connection->OpenFile(W(temp.Dir() / "a.bin"), efomRead, true));
  char c[3];
  EXPECT_EQ(connection->Read(c, 3), 3);
  connection->Disconnect();
  EXPECT_EQ(connection->GetConnectionState(), ecsDisconnected);
  EXPECT_EQ(connection->Reconnect(), 0);
  EXPECT_EQ(connection->GetConnectionState(), ecsConnected);
  EXPECT_EQ(connection->Read(c, 3), 3);
  EXPECT_EQ(std::string(c, 3), "abc");
  connection->Release();
}

TEST(Decryption, KeyLengthAndPositions) {
  CDecryptionKey key;
  // The key is held as UTF-8, and its length counts bytes, not characters.
  key.SetDecryptionKey(u"\u20AC");  // one character, three UTF-8 bytes
  EXPECT_EQ(key.GetLength(), 3);
  EXPECT_EQ(key.GetBytes(), "\xE2\x82\xAC");
  key.SetDecryptionKey(u"");
  EXPECT_EQ(key.GetLength(), 0);

  // The result is the offset modulo the key length: 1000003 % 10 = 3. The 5000000000 case checks
  // offsets beyond 32 bits.
  EXPECT_EQ(KeyPositionForOffset(1000003, 10), 3);
  EXPECT_EQ(KeyPositionForOffset(0, 10), 0);
  EXPECT_EQ(KeyPositionForOffset(5000000000ull, 7), static_cast<int32_t>(5000000000ull % 7));

  // Any range unscrambles on its own from the key position of its first byte.
  const std::string k = "0123456";
  std::string data(100, 'x');
  int32_t position = 0;
  UnscrambleBuffer(k, position, reinterpret_cast<uint8_t*>(data.data()), data.size());
  // The position moves on by one for each byte, modulo the key length: 100 % 7 = 2.
  EXPECT_EQ(position, 100 % 7);
  std::string part = data.substr(45, 20);
  // Offset 45 gives 45 % 7 = 3. XORing the slice again from that key byte undoes the whole-buffer
  // pass, leaving only 'x'.
  position = KeyPositionForOffset(45, 7);
  UnscrambleBuffer(k, position, reinterpret_cast<uint8_t*>(part.data()), part.size());
  EXPECT_EQ(part, std::string(20, 'x'));
  // No key: nothing changes. A position left from a longer key stays inside the new one.
  position = 5;
  UnscrambleBuffer("", position, reinterpret_cast<uint8_t*>(part.data()), part.size());
  EXPECT_EQ(part, std::string(20, 'x'));
  position = 12;
  std::string one = "a";
  // A position of 12 with the 2-byte key wraps to 0, so 'x' is used. After one byte the position
  // is left at 1.
  UnscrambleBuffer("xy", position, reinterpret_cast<uint8_t*>(one.data()), 1);
  EXPECT_EQ(one[0], 'a' ^ 'x');
  EXPECT_EQ(position, 1);
}
