// Handler identity: which handlers compare equal, so that unsubscribing
// finds the subscription it should.
#include <kinlume/KinlumeClientML.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kinlume::test {
namespace {

using namespace KinlumeML;

using Handler = EventHandler<int&, std::string&>;

// Leaves an "A" in the log and counts the call, so a test can read from the two arguments which
// handlers ran and in what order.
void AppendA(int& calls, std::string& log) {
    ++calls;
    log += "A";
}
void AppendB(int& calls, std::string& log) {
    ++calls;
    log += "B";
}

// Target for member handlers. The name goes into the log, so two listeners with the same member
// can be told apart. Only OnEvent counts its call; the other members just write text.
struct Listener {
    explicit Listener(std::string n = "") : name(std::move(n)) {}
    std::string name;
    void OnEvent(int& calls, std::string& log) {
        ++calls;
        log += name;
    }
    void Other(int&, std::string& log) { log += "other"; }
    void Inspect(int&, std::string& log) const { log += "const" + name; }
    virtual void Virtual(int&, std::string& log) { log += "virtual"; }
    virtual ~Listener() = default;
};

// The override writes a different word than the base, so the log shows whether a call through a
// base pointer reached the most derived version.
struct Derived : Listener {
    void Virtual(int&, std::string& log) override { log += "derived"; }
};

TEST(EventHandler, IdentityTable) {
    Listener one("1");
    Listener two("2");
    Derived derived;
    auto lambda = [](int&, std::string&) {};
    const Handler wrapped(lambda);
    const Handler copyOfWrapped = wrapped;
    // Copying leaves wrapped usable, which the table below relies on when it compares wrapped
    // again.
    const Handler movedFrom = Handler(wrapped);

    struct Case {
        const char* what;
        Handler left;
        Handler right;
        bool equal;
    };
    // The lambda rows set the main rule: copies of one handler are equal, while wrapping the same
    // lambda twice gives two unequal handlers. Functions and object-member pairs are compared by
    // what they point to, so a newly built wrapper matches an earlier one.
    const Case cases[] = {
        {"same free function", Handler(AppendA), Handler(&AppendA), true},
        {"different free functions", Handler(AppendA), Handler(AppendB), false},
        {"copies of one lambda handler", wrapped, copyOfWrapped, true},
        {"copy of a copy", copyOfWrapped, movedFrom, true},
        {"one lambda wrapped twice", Handler(lambda), Handler(lambda), false},
        {"same object and member", Handler(&one, &Listener::OnEvent), Handler(&one, &Listener::OnEvent), true},
        {"other object, same member", Handler(&one, &Listener::OnEvent), Handler(&two, &Listener::OnEvent), false},
        {"same object, other member", Handler(&one, &Listener::OnEvent), Handler(&one, &Listener::Other), false},
        {"const member", Handler(&std::as_const(one), &Listener::Inspect),
         Handler(&std::as_const(one), &Listener::Inspect), true},
        {"virtual member", Handler(&one, &Listener::Virtual), Handler(&one, &Listener::Virtual), true},
        {"derived object, as itself or as its base", Handler(&derived, &Listener::OnEvent),
         Handler(static_cast<Listener*>(&derived), &Listener::OnEvent), true},
        {"free function against member", Handler(AppendA), Handler(&one, &Listener::OnEvent), false},
        {"free function against lambda", Handler(AppendA), wrapped, false},
        {"two empty handlers", Handler(), Handler(), true},
        {"empty against function", Handler(), Handler(AppendA), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.left == c.right, c.equal) << c.what;
        // Comparing the other way round as well shows that equality is symmetric, also where the
        // two sides wrap different kinds of target.
        EXPECT_EQ(c.right == c.left, c.equal) << c.what;
    }
}

TEST(EventHandler, CallsWhatItWraps) {
    int calls = 0;
    std::string log;
    Derived derived;
    derived.name = "d";
    int captured = 0;
    const std::vector<Handler> handlers = {
        Handler(AppendA),
        Handler([&captured](int& c, std::string& l) {
            ++c;
            ++captured;
            l += "L";
        }),
        Handler(static_cast<Listener*>(&derived), &Listener::OnEvent),
        Handler(static_cast<Listener*>(&derived), &Listener::Virtual),  // dispatches to the override
        Handler(&std::as_const(derived), &Listener::Inspect),
        Handler(),
    };
    // The last handler is empty, so this loop also shows that calling one does nothing and does
    // not throw.
    for (const Handler& h : handlers) h(calls, log);
    // In order the pieces are "A", "L", "d" from OnEvent, "derived" from the override and "constd"
    // from Inspect; the empty handler adds nothing.
    EXPECT_EQ(log, "ALdderivedconstd");
    // AppendA, the lambda and OnEvent count their calls; Virtual and Inspect do not.
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(captured, 1);
    EXPECT_FALSE(static_cast<bool>(Handler()));
    // A null function pointer gives an empty handler, not one that would crash when called.
    EXPECT_FALSE(static_cast<bool>(Handler(static_cast<Handler::Function>(nullptr))));
    EXPECT_TRUE(static_cast<bool>(handlers[0]));
}

// A generic lambda and a function object with state are accepted; the
// handler keeps its own copy of the functor.
TEST(EventHandler, FunctorsAreCopiedIn) {
    // The state is a pointer, so the handler's copy of the functor still reports to the local
    // variable of the test.
    struct Counter {
        int* hits;
        void operator()(int&, std::string&) const { ++*hits; }
    };
    int hits = 0;
    Handler counter(Counter{&hits});
    Handler generic([](auto& calls, auto&) { calls += 10; });
    int calls = 0;
    std::string log;
    counter(calls, log);
    generic(calls, log);
    EXPECT_EQ(hits, 1);
    // Only the generic lambda changes calls; Counter ignores its arguments and writes through its
    // own pointer.
    EXPECT_EQ(calls, 10);
}

}  // namespace
}  // namespace kinlume::test
