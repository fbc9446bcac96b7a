/*
 * Checks Array's growth and element lifetimes, the chains and load limit of Hash, and the root
 * links of List. Array and Hash tests run under AllocatorFixture, so any block still allocated at
 * the end fails the test. Tracer logs each destruction into the shared DestroyOrder vector,
 * Counted exposes a reference count, and Key counts every equality check in a static counter that
 * tests reset just before the lookup they measure. Capacities, table sizes and slot indices are
 * read directly, so the tests pin exact numbers as well as contents.
 */
#include "CoreTestSupport.h"

#include "Foundation/TAV_Array.h"
#include "Foundation/TAV_Hash.h"
#include "Foundation/TAV_List.h"
#include "Foundation/TAV_RefCount.h"
#include "Foundation/TAV_String.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <vector>

using namespace TAV;
using TAV::Test::CountTrackedBlocks;

namespace {

using ArrayTest = TAV::Test::AllocatorFixture;
using HashTest = TAV::Test::AllocatorFixture;

// Shared by every Tracer; a test clears it just before the destructions it checks, since
// temporaries and earlier tests also append to it.
std::vector<int> DestroyOrder;

struct Tracer {
  Tracer() = default;
  explicit Tracer(int id) : Id(id) {}
  // Copies and temporaries log their id too; a default-built Tracer logs -1.
  ~Tracer() { DestroyOrder.push_back(Id); }
  int Id = -1;
};

// Starts with a count of one, the reference the tests hold through the raw pointer and drop with
// Release.
struct Counted : RefCountBase<Counted> {};

} // namespace

TEST_F(ArrayTest, GrowthByPushesFollowsTheCapacityRule) {
  // Capacity after each push, from empty: grows when the count reaches it.
  const UPInt expected[] = {4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12, 16, 16, 16, 16, 20, 20, 20, 20, 28,
                            28, 28, 28, 28, 28, 28, 28, 36};
  Array<int> a;
  EXPECT_EQ(a.GetCapacity(), 0u);
  EXPECT_EQ(a.GetDataPtr(), nullptr);
  // The values fit a new capacity of the new size plus a quarter, rounded up to a multiple of
  // four: the 4th push asks for 4+1=5 and gets 8, the 20th asks for 25 and gets 28, and the 28th
  // asks for 35 and gets 36.
  for (UPInt i = 0; i < sizeof(expected) / sizeof(expected[0]); ++i) {
    a.PushBack(int(i));
    EXPECT_EQ(a.GetCapacity(), expected[i]) << "after " << i + 1 << " pushes";
    // The size stays strictly below the capacity, so a push that reaches the capacity grows the
    // array at once.
    EXPECT_LT(a.GetSize(), a.GetCapacity());
  }
  for (UPInt i = 0; i < a.GetSize(); ++i)
    EXPECT_EQ(a[i], int(i));
}

TEST_F(ArrayTest, StorageNeverShrinks) {
  Array<int> a;
  for (int i = 0; i < 5; ++i)
    a.PushBack(i);
  EXPECT_EQ(a.GetCapacity(), 8u);
  a.Resize(1);
  EXPECT_EQ(a.GetCapacity(), 8u);
  // Removing the last element leaves an empty array that still owns its block of 8.
  a.RemoveAt(0);
  EXPECT_EQ(a.GetSize(), 0u);
  EXPECT_EQ(a.GetCapacity(), 8u);
  // A request below the capacity is ignored; 9 is rounded up to the next multiple of four, 12.
  a.Reserve(2);
  EXPECT_EQ(a.GetCapacity(), 8u);
  a.Reserve(9);
  EXPECT_EQ(a.GetCapacity(), 12u);

  Array<int> empty;
  // Reserving zero on an empty array allocates nothing, so only the first array counts toward the
  // block total below.
  empty.Reserve(0);
  EXPECT_EQ(empty.GetDataPtr(), nullptr);
  EXPECT_EQ(empty.GetCapacity(), 0u);
  EXPECT_EQ(CountTrackedBlocks(), BlocksBefore + 1) << "only the non-empty array holds memory";
}

TEST_F(ArrayTest, ResizeValueInitialisesAndGrowsByAQuarter) {
  Array<int*> pointers;
  pointers.Resize(10); // 10 >= 0: Reserve(12)
  EXPECT_EQ(pointers.GetCapacity(), 12u);
  for (int* p : pointers)
    EXPECT_EQ(p, nullptr);
  Array<double> numbers;
  numbers.Resize(3);
  numbers[1] = 2.5;
  numbers.Resize(8); // 8 >= 4: Reserve(10) -> 12
  EXPECT_EQ(numbers.GetCapacity(), 12u);
  // Growth keeps the stored value, and the new slots 3 to 7 read as zero.
  EXPECT_EQ(numbers[1], 2.5);
  EXPECT_EQ(numbers[7], 0.0);
}

TEST_F(ArrayTest, InsertAtOnAFullArrayGrowsThenShifts) {
  Array<int> a;
  for (int i = 0; i < 3; ++i)
    a.PushBack(i);
  ASSERT_EQ(a.GetCapacity(), 4u);
  // Going from size 3 to 4 reaches the capacity, so the insert grows to 8 as the fourth push does,
  // then shifts 0, 1 and 2 up one slot.
  a.InsertAt(0, 9);
  EXPECT_EQ(a.GetCapacity(), 8u);
  ASSERT_EQ(a.GetSize(), 4u);
  EXPECT_EQ(a[0], 9);
  EXPECT_EQ(a[1], 0);
  EXPECT_EQ(a[3], 2);
  a.InsertAt(4, 7); // at Size: append
  // From {9,0,1,2,7}, inserting at 2 shifts 1, 2 and 7 up one slot.
  a.InsertAt(2, 5);
  const int expected[] = {9, 0, 5, 1, 2, 7};
  ASSERT_EQ(a.GetSize(), 6u);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(a[i], expected[i]);
  // Removing index 0, then index 4 (the 7 after the first shift), then index 1 (the 5) leaves
  // {0,1,2}.
  a.RemoveAt(0);
  a.RemoveAt(4);
  a.RemoveAt(1);
  const int after[] = {0, 1, 2};
  ASSERT_EQ(a.GetSize(), 3u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(a[i], after[i]);
}

TEST_F(ArrayTest, ElementsOfTheArrayItselfCanBeInsertedWhileItGrows) {
  Array<String> a;
  a.PushBack("zero");
  a.PushBack("one");
  a.PushBack("two");
  a.PushBack(a[0]); // growth moves the storage the argument lives in
  // There is no growth here (size 4 to 5 under capacity 8), but the shift moves a[3] into a[4]
  // while it is the argument; the result {zero,zero,one,two,zero} shows the value was taken
  // intact.
  a.InsertAt(0, a[3]);
  ASSERT_EQ(a.GetSize(), 5u);
  EXPECT_STREQ(a[0].ToCStr(), "zero");
  EXPECT_STREQ(a[4].ToCStr(), "zero");
  EXPECT_STREQ(a[2].ToCStr(), "one");
}

TEST_F(ArrayTest, ElementsAreDestroyedLastToFirst) {
  DestroyOrder.clear();
  {
    Array<Tracer> a;
    for (int i = 0; i < 4; ++i)
      a.PushBack(Tracer(i));
    DestroyOrder.clear(); // forget the temporaries
    // Shrinking destroys the dropped elements from the highest index down.
    a.Resize(2);
    EXPECT_EQ(DestroyOrder, (std::vector<int>{3, 2}));
    DestroyOrder.clear();
  }
  EXPECT_EQ(DestroyOrder, (std::vector<int>{1, 0}));
}

TEST_F(ArrayTest, ReferencesAndStringsAreReleased) {
  Counted* c = new Counted;
  {
    Array<Ptr<Counted>> refs;
    for (int i = 0; i < 30; ++i)
      refs.PushBack(Ptr<Counted>(c));
    // The raw pointer's reference plus one per stored Ptr: 1+30.
    EXPECT_EQ(c->GetRefCount(), 31);
    refs.RemoveAt(5);
    // RemoveAt drops one reference and InsertAt adds one back.
    refs.InsertAt(3, Ptr<Counted>(c));
    EXPECT_EQ(c->GetRefCount(), 31);
    Array<Ptr<Counted>> copy = refs;
    // The copy adds one reference per element: 31+30.
    EXPECT_EQ(c->GetRefCount(), 61);
  }
  // With both arrays gone, only the creator's reference remains for Release to drop.
  EXPECT_EQ(c->GetRefCount(), 1);
  c->Release();

  Array<String> texts;
  for (int i = 0; i < 50; ++i) {
    char buffer[16];
    FormatToBuffer(buffer, sizeof(buffer), "text %d", i);
    texts.PushBack(buffer);
  }
  texts.Resize(10);
  texts.Clear();
  // The fixture checks that every block went back.
}

// --- Hash --------------------------------------------------------------------

namespace {

// Keys hash to themselves, so natural indices are chosen by the test, and
// every comparison is counted.
struct Key {
  int Value;
  static int Comparisons;
  // Counting here lets a test prove how many entries a lookup examined.
  bool operator==(const Key& o) const {
    ++Comparisons;
    return Value == o.Value;
  }
};
int Key::Comparisons = 0;

struct KeyHash {
  // The key is its own hash, so with 8 slots keys 1 and 9 share index 1, and with 16 slots key 11
  // sits at index 11.
  UPInt operator()(const Key& k) const { return UPInt(k.Value); }
};

using IdHash = Hash<Key, int, KeyHash>;

// Gives the slot that holds the key's entry, or -1 when Find returns the end iterator, so tests
// can see where entries moved.
SPInt SlotOf(IdHash& h, int key) {
  auto it = h.Find(Key{key});
  return it.IsEnd() ? -1 : SPInt(it.GetIndex());
}

} // namespace

TEST_F(HashTest, GrowsWhenMoreThanFourFifthsFullBeforeAnInsertion) {
  IdHash h;
  EXPECT_EQ(h.GetTableSize(), 0u);
  // The first Add creates a table of 8 slots.
  for (int i = 0; i < 6; ++i)
    h.Add(Key{i}, i);
  EXPECT_EQ(h.GetTableSize(), 8u);
  h.Add(Key{6}, 6); // 6 entries: 30 < 32, no growth
  EXPECT_EQ(h.GetTableSize(), 8u);
  h.Add(Key{7}, 7); // 7 entries: 35 > 32, grows first
  EXPECT_EQ(h.GetTableSize(), 16u);
  // After the rehash into 16 slots every value is still found.
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(*h.Get(Key{i}), i);
}

TEST_F(HashTest, SetCapacityRoundsToAPowerOfTwoOfAtLeastEight) {
  IdHash h;
  // 5 is rounded up to the minimum of 8; later, 9 is rounded up to 16.
  h.SetCapacity(5);
  EXPECT_EQ(h.GetTableSize(), 8u);
  h.Add(Key{3}, 30);
  // In the table of 8, keys 11 and 3 share index 3.
  h.Add(Key{11}, 110);
  h.SetCapacity(9);
  EXPECT_EQ(h.GetTableSize(), 16u);
  EXPECT_EQ(*h.Get(Key{3}), 30);
  EXPECT_EQ(*h.Get(Key{11}), 110);
  EXPECT_EQ(SlotOf(h, 11), 11) << "rehashed into the larger table";
  // Zero frees the table and every entry, so the block count returns to its level before the test.
  h.SetCapacity(0);
  EXPECT_EQ(h.GetTableSize(), 0u);
  EXPECT_EQ(h.GetSize(), 0u);
  EXPECT_EQ(CountTrackedBlocks(), BlocksBefore);
}

TEST_F(HashTest, LaterKeyOfANaturalIndexHeadsItsChain) {
  IdHash h;
  h.SetCapacity(8);
  h.Add(Key{1}, 10);
  h.Add(Key{9}, 90); // same natural index 1
  EXPECT_EQ(SlotOf(h, 9), 1);
  EXPECT_EQ(SlotOf(h, 1), 2) << "the old head moved to the next blank slot";
  Key::Comparisons = 0;
  EXPECT_EQ(*h.Get(Key{9}), 90);
  EXPECT_EQ(Key::Comparisons, 1) << "found first";

  EXPECT_TRUE(h.Remove(Key{9}));
  EXPECT_EQ(SlotOf(h, 1), 1) << "removing the head moves the other key into the natural slot";
  EXPECT_EQ(h.GetSize(), 1u);
  // A second removal finds nothing and leaves the size unchanged.
  EXPECT_FALSE(h.Remove(Key{9}));
  EXPECT_EQ(h.GetSize(), 1u);
}

TEST_F(HashTest, AKeyWhoseSlotIsHeldByAnotherChainIsAbsentAtOnce) {
  IdHash h;
  h.SetCapacity(8);
  h.Add(Key{1}, 10);
  h.Add(Key{9}, 90); // key 1 now squats in slot 2
  Key::Comparisons = 0;
  // Slot 2 holds key 1, whose index is 1, so the lookup stops without calling operator==.
  EXPECT_EQ(h.Get(Key{2}), nullptr);
  EXPECT_EQ(Key::Comparisons, 0);

  // Inserting key 2 moves the squatter out and relinks its chain.
  h.Add(Key{2}, 20);
  // Key 2 takes its own slot, and key 1 moves to the next blank slot, 3, still reachable from the
  // head 9 in slot 1.
  EXPECT_EQ(SlotOf(h, 2), 2);
  EXPECT_EQ(SlotOf(h, 1), 3);
  EXPECT_EQ(*h.Get(Key{1}), 10);
  EXPECT_EQ(*h.Get(Key{9}), 90);
  EXPECT_TRUE(h.Remove(Key{1})); // tail of chain 1
  // Removing the tail leaves the head 9 and the other chain's key 2 in place.
  EXPECT_EQ(*h.Get(Key{9}), 90);
  EXPECT_EQ(*h.Get(Key{2}), 20);
}

TEST_F(HashTest, MatchesAModelUnderRandomAddsAndRemoves) {
  // A fixed seed, so a failing step number repeats on every run.
  std::mt19937 random(1234);
  IdHash h;
  std::map<int, int> model; // key -> number of entries with that key
  UPInt total = 0;
  for (int step = 0; step < 4000; ++step) {
    // Few distinct hashes modulo the table size: long, interleaved chains.
    int key = int(random() % 40) * ((random() % 2) ? 1 : 16);
    // Two steps in three add. Add stores another entry even when the key is present, so the model
    // counts entries per key.
    if (random() % 3) {
      h.Add(Key{key}, step);
      ++model[key];
      ++total;
    } else {
      bool present = model[key] > 0;
      // Remove takes away one entry and must report whether there was one.
      ASSERT_EQ(h.Remove(Key{key}), present) << "step " << step;
      if (present) {
        --model[key];
        --total;
      }
    }
    ASSERT_EQ(h.GetSize(), total);
    ASSERT_EQ(h.Get(Key{key}) != nullptr, model[key] > 0) << "step " << step;
    // At most 80 % full before each insertion.
    if (h.GetSize() > 0) {
      // Growth happens before an insertion when size*5 exceeds tableSize*4, so after any step the
      // entries other than the newest one stay within that bound.
      ASSERT_LE((h.GetSize() - 1) * 5, h.GetTableSize() * 4);
    }
  }
  std::map<int, int> seen;
  // Iteration must visit every stored entry once, duplicates included.
  for (auto& e : h)
    ++seen[e.Key.Value];
  for (auto& m : model)
    EXPECT_EQ(seen[m.first], m.second) << "key " << m.first;
  for (auto& m : model)
    EXPECT_EQ(h.Get(Key{m.first}) != nullptr, m.second > 0) << "key " << m.first;
}

TEST_F(HashTest, StringKeysCompareAsText) {
  Hash<String, int> h;
  for (int i = 0; i < 100; ++i) {
    char name[16];
    FormatToBuffer(name, sizeof(name), "Hmd_Call_%d", i);
    h.Add(name, i);
  }
  EXPECT_EQ(h.GetSize(), 100u);
  EXPECT_EQ(*h.Get(String("Hmd_Call_42")), 42);
  // Lookups are case-sensitive.
  EXPECT_EQ(h.Get(String("hmd_call_42")), nullptr);
  int out = -1;
  // The two-argument Get copies the value out and returns whether the key was found.
  EXPECT_TRUE(h.Get(String("Hmd_Call_7"), &out));
  EXPECT_EQ(out, 7);
  EXPECT_FALSE(h.Get(String("missing"), &out));
  // Set replaces the value of a key already present, so the size stays at 100.
  h.Set("Hmd_Call_7", 700);
  EXPECT_EQ(*h.Get(String("Hmd_Call_7")), 700);
  EXPECT_EQ(h.GetSize(), 100u);
  // Removing the even numbers leaves the 50 odd ones.
  for (int i = 0; i < 100; i += 2) {
    char name[16];
    FormatToBuffer(name, sizeof(name), "Hmd_Call_%d", i);
    EXPECT_TRUE(h.Remove(name));
  }
  EXPECT_EQ(h.GetSize(), 50u);
  EXPECT_EQ(h.Get(String("Hmd_Call_42")), nullptr);
  EXPECT_EQ(*h.Get(String("Hmd_Call_43")), 43);
  Hash<String, int> copy = h;
  EXPECT_EQ(*copy.Get(String("Hmd_Call_43")), 43);
  h.Clear();
  EXPECT_EQ(h.GetSize(), 0u);
  EXPECT_EQ(h.Get(String("Hmd_Call_43")), nullptr);
}

TEST_F(HashTest, ClearReleasesValues) {
  Counted* c = new Counted;
  {
    Hash<int, Ptr<Counted>> h;
    for (int i = 0; i < 20; ++i)
      h.Add(i, Ptr<Counted>(c));
    // The creator's reference plus 20 stored ones.
    EXPECT_EQ(c->GetRefCount(), 21);
    h.Remove(3);
    EXPECT_EQ(c->GetRefCount(), 20);
    // Clear releases every stored value.
    h.Clear();
    EXPECT_EQ(c->GetRefCount(), 1);
    // An entry added after Clear is released by the destructor.
    h.Add(1, Ptr<Counted>(c));
  }
  EXPECT_EQ(c->GetRefCount(), 1);
  c->Release();
}

TEST_F(HashTest, PointerSet) {
  HashSet<const void*> set;
  int values[64];
  // The keys are 64 distinct addresses of adjacent ints.
  for (int& v : values)
    set.Add(&v);
  for (int& v : values)
    EXPECT_TRUE(set.Contains(&v));
  EXPECT_FALSE(set.Contains(&set));
  EXPECT_TRUE(set.Remove(&values[10]));
  EXPECT_FALSE(set.Contains(&values[10]));
  EXPECT_EQ(set.GetSize(), 63u);
  UPInt seen = 0;
  // Iterating the set yields the keys themselves.
  for (const void* p : set) {
    (void)p;
    ++seen;
  }
  EXPECT_EQ(seen, 63u);
  const UPInt p = 0x12345678;
  // The pointer hash XORs the value with itself shifted right by 6 bits.
  EXPECT_EQ(HashFunctor<const void*>()(reinterpret_cast<const void*>(p)), p ^ (p >> 6));
}

// --- List --------------------------------------------------------------------

namespace {

// The node carries its own pPrev and pNext links, which the tests read directly.
struct Listed : ListNode<Listed> {
  explicit Listed(int v) : Value(v) {}
  virtual ~Listed() = default; // listed objects are often polymorphic
  int Value;
};

// Stops when IsNull reports the root, so an empty list yields an empty vector.
std::vector<int> Walk(const List<Listed>& list) {
  std::vector<int> values;
  for (Listed* p = list.GetFirst(); !list.IsNull(p); p = list.GetNext(p))
    values.push_back(p->Value);
  return values;
}

} // namespace

TEST(ListTest, OneElementPointsAtTheRootBothWays) {
  List<Listed> list;
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_TRUE(list.IsNull(list.GetFirst()));
  Listed a(1);
  EXPECT_FALSE(a.IsLinked());
  // With one element, both of its links point at the list's root.
  list.PushBack(&a);
  EXPECT_FALSE(list.IsEmpty());
  EXPECT_EQ(a.pPrev, list.GetRoot());
  EXPECT_EQ(a.pNext, list.GetRoot());
  list.Remove(&a);
  EXPECT_TRUE(list.IsEmpty());
  // In an empty list, first and last are both the root.
  EXPECT_EQ(list.GetFirst(), list.GetRoot());
  EXPECT_EQ(list.GetLast(), list.GetRoot());
  EXPECT_EQ(a.pPrev, nullptr) << "an unlinked node has its links cleared";
  EXPECT_EQ(a.pNext, nullptr);
}

TEST(ListTest, OrderAndUnlinkingFromAnywhere) {
  List<Listed> list;
  Listed a(1), b(2), c(3), d(4);
  list.PushBack(&a);
  list.PushBack(&b);
  list.PushBack(&c);
  list.PushFront(&d);
  EXPECT_EQ(Walk(list), (std::vector<int>{4, 1, 2, 3}));
  // Remove links a directly to c.
  list.Remove(&b);
  EXPECT_EQ(Walk(list), (std::vector<int>{4, 1, 3}));
  c.RemoveNode(); // the last element unlinks itself without the list
  EXPECT_EQ(Walk(list), (std::vector<int>{4, 1}));
  // Unlinking c through the node also updated the root, so a is now last.
  EXPECT_EQ(list.GetLast(), &a);
  d.RemoveNode(); // and the first
  EXPECT_EQ(Walk(list), (std::vector<int>{1}));
  EXPECT_EQ(list.GetFirst(), &a);
  EXPECT_FALSE(d.IsLinked());
  EXPECT_TRUE(a.IsLinked());
  // A node that was removed can be linked again.
  list.PushBack(&b);
  EXPECT_EQ(Walk(list), (std::vector<int>{1, 2}));
  EXPECT_EQ(list.GetPrev(&b), &a);
}
