/*
 * Checks the intrusive reference count given by RefCountBase and the Ptr holder built on it: a new
 * object starts at a count of one, AddRef and Release adjust it, and the release that reaches zero
 * runs the destructor and returns the block to the tracked allocator. The Destroyed counter, reset
 * in SetUp, counts destructor runs within one test, while CountTrackedBlocks compared with the
 * fixture's BlocksBefore shows whether memory went back. Later tests pin Ptr's copy, assign, move
 * and adopt rules and race releases and copies across threads.
 */
#include "CoreTestSupport.h"

#include "Foundation/TAV_RefCount.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>

using namespace TAV;
using TAV::Test::CountTrackedBlocks;

namespace {

// Atomic because the threaded tests run destructors from several threads at once.
std::atomic<int> Destroyed{0};

struct Counted : RefCountBase<Counted> {
  explicit Counted(int v = 0) : Value(v) {}
  ~Counted() override { Destroyed.fetch_add(1); }
  int Value;
};

struct Derived : Counted {
  Derived() : Counted(7) {}
  // Extra makes Derived larger than Counted, so releasing through a Counted pointer must still
  // free the block allocated for the whole Derived object.
  char Extra[40] = {};
};

class RefCountTest : public TAV::Test::AllocatorFixture {
protected:
  void SetUp() override {
    AllocatorFixture::SetUp();
    // Reset after the fixture's own setup so each test counts destructor runs from zero.
    Destroyed = 0;
  }
};

} // namespace

TEST_F(RefCountTest, LastReleaseDestroysAndFreesThroughTheAllocator) {
  Counted* c = new Counted(3);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetRefCount(), 1);
  // Each object takes exactly one tracked block, and the final Release returns it.
  EXPECT_EQ(CountTrackedBlocks(), BlocksBefore + 1);
  c->AddRef();
  c->AddRef();
  EXPECT_EQ(c->GetRefCount(), 3);
  c->Release();
  c->Release();
  EXPECT_EQ(Destroyed, 0);
  c->Release();
  EXPECT_EQ(Destroyed, 1);
  EXPECT_EQ(CountTrackedBlocks(), BlocksBefore);
}

TEST_F(RefCountTest, DerivedObjectIsDeletedWhole) {
  // The deleting destructor frees the most-derived object's block.
  Counted* c = new Derived;
  c->Release();
  EXPECT_EQ(Destroyed, 1);
}

TEST_F(RefCountTest, PtrReferenceRules) {
  Counted* a = new Counted(1);
  Counted* b = new Counted(2);
  {
    Ptr<Counted> p(a); // adds
    EXPECT_EQ(a->GetRefCount(), 2);
    Ptr<Counted> q = p; // copy adds
    EXPECT_EQ(a->GetRefCount(), 3);
    q = b; // adds b, releases a
    EXPECT_EQ(a->GetRefCount(), 2);
    EXPECT_EQ(b->GetRefCount(), 2);
    Ptr<Counted>& same = q;
    q = same; // self-assignment: add before release
    EXPECT_EQ(b->GetRefCount(), 2);
    // Assigning the raw pointer already held leaves the count of a unchanged at 2.
    p = p.GetPtr();
    EXPECT_EQ(a->GetRefCount(), 2);
    Ptr<Counted> empty;
    Ptr<Counted> alsoEmpty = empty; // null skipped
    empty = alsoEmpty;
    EXPECT_EQ(empty.GetPtr(), nullptr);
    Ptr<Counted> moved = std::move(q);
    EXPECT_EQ(q.GetPtr(), nullptr);
    // Moving hands the reference over without touching the count, and the moved-from holder is
    // left empty.
    EXPECT_EQ(b->GetRefCount(), 2);
    moved.Clear();
    EXPECT_EQ(b->GetRefCount(), 1);
  }
  // Leaving the scope released p's reference; q and moved held nothing by then, so a is back to
  // its creator's single reference.
  EXPECT_EQ(a->GetRefCount(), 1);
  a->Release();
  b->Release();
  EXPECT_EQ(Destroyed, 2);
}

TEST_F(RefCountTest, PtrTakesOverAReferenceGivenByObject) {
  {
    // Binding to an object reference adopts the count the object was created with, so the count
    // stays at 1 instead of rising to 2.
    Ptr<Counted> p = *new Counted(5); // the creator's reference moves in
    EXPECT_EQ(p->GetRefCount(), 1);
    EXPECT_EQ((*p).Value, 5);
    p = *new Counted(6); // the old object dies here
    EXPECT_EQ(Destroyed, 1);
    EXPECT_EQ(p->Value, 6);
    Ptr<Counted> base = Ptr<Derived>(*new Derived); // upcast keeps one reference
    EXPECT_EQ(base->GetRefCount(), 1);
  }
  // Three objects died: the 5-valued one on reassignment, then the 6-valued one and the Derived
  // one when the scope closed.
  EXPECT_EQ(Destroyed, 3);
}

TEST_F(RefCountTest, ConcurrentLastReleasesDeleteExactlyOnce) {
  // Repeated 300 times because a lost race shows up only now and then; exactly one of the two
  // concurrent releases must see the count reach zero.
  for (int round = 0; round < 300; ++round) {
    Destroyed = 0;
    Counted* c = new Counted;
    c->AddRef(); // two references, one per thread
    std::atomic<bool> go{false};
    auto release = [&] {
      // Both threads spin until go is set so their Release calls overlap as closely as possible.
      while (!go.load()) {
      }
      c->Release();
    };
    std::thread t1(release), t2(release);
    go = true;
    t1.join();
    t2.join();
    ASSERT_EQ(Destroyed, 1) << "round " << round;
  }
}

TEST_F(RefCountTest, SharedPtrCopiesAcrossThreadsBalance) {
  Ptr<Counted> shared = *new Counted;
  auto churn = [&] {
    for (int i = 0; i < 20000; ++i) {
      Ptr<Counted> local = shared;
      Ptr<Counted> other;
      other = local;
    }
  };
  std::thread t1(churn), t2(churn), t3(churn);
  t1.join();
  t2.join();
  t3.join();
  // Every copy made by the three threads was released again, leaving only the holder's original
  // reference.
  EXPECT_EQ(shared->GetRefCount(), 1);
  EXPECT_EQ(Destroyed, 0);
}
