#include "utils/sync/no_destructor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace tarnhold::sync {
namespace {

// Nothing is registered to run at exit for a static NoDestructor.
static_assert(std::is_trivially_destructible_v<NoDestructor<std::string>>);
static_assert(!std::is_copy_constructible_v<NoDestructor<int>>);
static_assert(!std::is_constructible_v<NoDestructor<int>, NoDestructor<int>&>);
static_assert(!std::is_move_constructible_v<NoDestructor<int>>);

struct Counted {
  Counted(int& destroyed, std::unique_ptr<std::string> text)
      : destroyed(destroyed), text(std::move(text)) {}
  ~Counted() { ++destroyed; }
  int& destroyed;
  std::unique_ptr<std::string> text;
};

TEST(NoDestructor, BuildsFromItsArgumentsAndNeverDestroysTheValue) {
  int destroyed = 0;
  {
    NoDestructor<Counted> c(destroyed, std::make_unique<std::string>("kept"));
    EXPECT_EQ(*c->text, "kept");
    EXPECT_EQ(&*c, c.get());
    const NoDestructor<Counted>& view = c;
    EXPECT_EQ(view.get(), c.get());
    EXPECT_EQ(*view->text, "kept");
    // The value is left as it stands; what it owns goes with it, by design.
    c->text.reset();
  }
  EXPECT_EQ(destroyed, 0);
}

TEST(NoDestructor, HonoursTheAlignmentOfTheValue) {
  struct alignas(64) Wide {
    char c = 'x';
  };
  NoDestructor<Wide> w;
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(w.get()) % 64, 0u);
  EXPECT_EQ(w->c, 'x');
}

}  // namespace
}  // namespace tarnhold::sync
