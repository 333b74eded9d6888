// An Outcome holds a value or an error, never both and never neither, and
// says which even where the two have the same type; a failure passes up a
// chain of steps unchanged.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/Outcome.h"

using namespace platform;

namespace {

struct ReadError {
    int code = 0;
    std::string what;
};

Outcome<int, ReadError> Parse(const std::string& text)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return Fail(ReadError{22, "not a number: \"" + text + "\""});
    return std::stoi(text);
}

// A step that only passes its callee's failure up.
Outcome<void, ReadError> CheckPositive(const std::string& text)
{
    const Outcome<int, ReadError> n = Parse(text);
    if (!n)
        return Fail(n.Error());
    if (*n == 0)
        return Fail(ReadError{33, "zero"});
    return {};
}

TEST(Outcome, HoldsTheValueOrTheError)
{
    const auto good = Parse("42");
    ASSERT_TRUE(good.Ok());
    EXPECT_TRUE(static_cast<bool>(good));
    EXPECT_EQ(*good, 42);
    EXPECT_EQ(good.ValueOr(-1), 42);

    const auto bad = Parse("4x");
    ASSERT_FALSE(bad.Ok());
    EXPECT_EQ(bad.Error().code, 22);
    EXPECT_EQ(bad.Error().what, "not a number: \"4x\"");
    EXPECT_EQ(bad.ValueOr(-1), -1);
}

TEST(Outcome, VoidStepsPassTheFirstFailureUp)
{
    EXPECT_TRUE(CheckPositive("7").Ok());
    const auto zero = CheckPositive("0");
    ASSERT_FALSE(zero.Ok());
    EXPECT_EQ(zero.Error().code, 33);
    const auto text = CheckPositive("seven");
    ASSERT_FALSE(text.Ok());
    EXPECT_EQ(text.Error().code, 22) << "the callee's error, not one of the caller's";
}

TEST(Outcome, TellsValueFromErrorOfTheSameType)
{
    using Text = Outcome<std::string, std::string>;
    const Text value = std::string("value");
    const Text error = Fail(std::string("error"));
    ASSERT_TRUE(value.Ok());
    EXPECT_EQ(*value, "value");
    ASSERT_FALSE(error.Ok());
    EXPECT_EQ(error.Error(), "error");
    // An error from anything the error type is made from.
    const Text literal = Fail("from a literal");
    ASSERT_FALSE(literal.Ok());
    EXPECT_EQ(literal.Error(), "from a literal");
}

TEST(Outcome, AFalseValueIsNoFailureAndCopiesStayWhatTheyWere)
{
    using Flag = Outcome<bool, std::string>;
    Flag no = false;
    ASSERT_TRUE(no.Ok()) << "false is a value";
    EXPECT_FALSE(*no);
    Flag failed = Fail(std::string("why"));
    // Copies of a non-const outcome copy it; they do not make a value of
    // the outcome's own truth.
    Flag copy = failed;
    ASSERT_FALSE(copy.Ok());
    EXPECT_EQ(copy.Error(), "why");
    Flag moved = std::move(no);
    ASSERT_TRUE(moved.Ok());
    EXPECT_FALSE(*moved);
}

TEST(Outcome, CarriesValuesThatOnlyMove)
{
    auto make = [](bool ok) -> Outcome<std::unique_ptr<int>, std::string> {
        if (!ok)
            return Fail(std::string("none"));
        auto p = std::make_unique<int>(5);
        return p;
    };
    auto made = make(true);
    ASSERT_TRUE(made.Ok());
    const std::unique_ptr<int> taken = std::move(made).Value();
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, 5);
    EXPECT_FALSE(make(false).Ok());
}

TEST(OutcomeDeathTest, AskingForWhatIsNotThereEndsTheProgram)
{
    const auto bad = Parse("x");
    EXPECT_DEATH(static_cast<void>(bad.Value()), "");
    const auto good = Parse("1");
    EXPECT_DEATH(static_cast<void>(good.Error()), "");
    const Outcome<void, ReadError> done;
    EXPECT_DEATH(static_cast<void>(done.Error()), "");
}

}  // namespace
