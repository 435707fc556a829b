/*
 * Tests the depth-limited JSON readers and the saved picture metadata text. allParsersTake runs
 * one text through all three BoundedJson parse functions (the throwing nlohmann parse,
 * parseOrDiscard and the juce::var parse) and flags any disagreement, so each table case checks
 * all three at once. Further tests cover the pre-scans findTooDeep and findOutOfRangeNumber, the
 * error text, and isWithinDepth on framework values. The last tests run too-deep JSON through a
 * plug-in's picture endpoint and its restore of a saved blob, then check that savedStateText
 * matches what nlohmann::json would write.
 */
#include "core/images/PictureFixtures.h"
#include "plugin/ProcessorTestSupport.h"
#include "support/NestedJson.h"

#include "core/state/BoundedJson.h"
#include "core/pictures/PictureMetadataJson.h"
#include "core/state/StateBlob.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace varnolt;
using namespace varnolt::test;

namespace
{
constexpr int limit = BoundedJson::maxDepth;

/** Whether each of the three parse functions takes the text; they must agree. */
bool allParsersTake (const std::string& text)
{
    // Stays true unless the throwing parse raises a parse_error; any other exception leaves this
    // function and fails the test.
    bool nlohmannTakes = true;
    try
    {
        [[maybe_unused]] const auto value = BoundedJson::parse (text);
    }
    catch (const nlohmann::json::parse_error&)
    {
        nlohmannTakes = false;
    }

    const auto discarded = BoundedJson::parseOrDiscard (text).is_discarded();
    // Starts as 42, not void, so a failed parse must actively reset it: failed() has to match
    // isVoid().
    juce::var value (42);
    const auto result = BoundedJson::parse (juce::String::fromUTF8 (text.data(), (int) text.size()), value);
    EXPECT_EQ (result.failed(), value.isVoid()) << text.substr (0, 80);
    EXPECT_EQ (nlohmannTakes, ! discarded) << text.substr (0, 80);
    EXPECT_EQ (nlohmannTakes, result.wasOk()) << text.substr (0, 80);
    // Reports acceptance only when all three agree; the expectations above already flag any parser
    // that disagrees with the throwing one.
    return nlohmannTakes && ! discarded && result.wasOk();
}
} // namespace

TEST (BoundedJson, NestingUpToTheLimitIsTakenAndPastItRefused)
{
    struct Case
    {
        std::string text;
        bool taken;
    };
    // A thousand openers inside one quoted text, used below to show that brackets in texts are
    // skipped.
    const std::string deepString = "\"" + std::string (1000, '[') + "\"";
    // Depth counts every array or object open at once: wrapping nestedObjects (limit - 1) in one
    // array reaches exactly limit, while an object around nestedArrays (limit) makes limit + 1.
    const Case cases[] = {
        { nestedArrays (1), true },
        { nestedArrays (limit), true },
        { nestedArrays (limit + 1), false },
        { nestedObjects (limit), true },
        { nestedObjects (limit + 1), false },
        { "[" + nestedObjects (limit - 1) + "]", true },
        { "{\"a\":" + nestedArrays (limit) + "}", false },
        { nestedArrays (100000), false },
        { nestedObjects (100000), false },
        // Opened and never closed: refused at the level past the limit, not at the end.
        { std::string (100000, '['), false },
        // Brackets inside texts are no nesting, escaped quotes included.
        { "[" + deepString + "]", true },
        { "[\"\\\"" + std::string (1000, '{') + "\"]", true },
        { "{\"k\\\\\":" + nestedArrays (limit - 1) + "}", true },
        { "{\"k\\\\\":" + nestedArrays (limit) + "}", false },
        // Siblings do not add up.
        { "[" + nestedArrays (limit - 1) + "," + nestedArrays (limit - 1) + "]", true },
        // Closers before the openers: invalid anyway, and no level counts negative.
        { std::string (10, ']') + nestedArrays (limit + 5), false },
        { "{broken", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (allParsersTake (c.text), c.taken) << c.text.substr (0, 80) << " (" << c.text.size() << " bytes)";
}

// The juce::var path is both pre-scanned by findTooDeep and parsed, so both must refuse.
TEST (BoundedJson, SingleQuotedTextsTheFrameworkReadsHideNoNesting)
{
    // The framework also reads texts in single quotes: a double quote inside one must not make
    // the scan skip the brackets that follow it.
    const auto text = "['\"', " + nestedArrays (limit) + "]";
    EXPECT_TRUE (BoundedJson::findTooDeep (text).has_value());
    juce::var value;
    EXPECT_TRUE (BoundedJson::parse (juce::String (text), value).failed());

    // The closers inside the single-quoted text must not lower the count, or a truly deep document
    // could hide behind them; here the real depth is exactly limit.
    const auto shallow = "['\"]]]]', " + nestedArrays (limit - 1) + "]";
    EXPECT_FALSE (BoundedJson::findTooDeep (shallow).has_value());
    EXPECT_TRUE (BoundedJson::parse (juce::String (shallow), value).wasOk());
}

TEST (BoundedJson, NumbersTheFrameworkWouldOverflowOnAreRefusedOnlyToIt)
{
    struct Case
    {
        std::string text;
        bool frameworkTakes;
    };
    // The first case is the largest int64 and is taken; one more is refused, and the negative case
    // with the same digits is refused too. The quoted and single-quoted digit runs at the end are
    // texts, not numbers, so they pass.
    const Case cases[] = {
        { "[9223372036854775807]", true },
        { "[9223372036854775808]", false },
        { "[-9223372036854775808]", false },
        { "{\"n\":- 99999999999999999999}", false },
        { "[123456789012345678901234567890.5]", false },
        { "[00000000000000000000000000042]", true },
        { "[0.1234567890123456789012345, 1e-999999999, 2E+000000000000000000123]", true },
        { "[1e-1234567890]", false },
        { "[1.5E+99999999999]", false },
        { "[1e2147483648]", false },
        { "[\"12345678901234567890123\", '99999999999999999999']", true },
    };
    for (const auto& c : cases)
    {
        juce::var value (42);
        const auto result = BoundedJson::parse (juce::String (c.text), value);
        // Only refusals are checked against the parse result; for accepted cases the test checks
        // just the scan.
        EXPECT_EQ (BoundedJson::findOutOfRangeNumber (c.text).has_value(), ! c.frameworkTakes) << c.text;
        if (! c.frameworkTakes)
        {
            EXPECT_TRUE (result.failed()) << c.text;
            EXPECT_TRUE (value.isVoid()) << c.text;
        }
    }

    // The documents' own parser reads such numbers correctly and is not limited.
    EXPECT_EQ (BoundedJson::parse (std::string ("[18446744073709551615]"))[0].get<std::uint64_t>(), 18446744073709551615u);
}

// For nestedArrays (limit + 1), findTooDeep gives the zero-based offset limit, and the exception's
// byte, which nlohmann counts from one, is limit + 1: both point at the same character.
TEST (BoundedJson, ErrorsSayWhereAndWhy)
{
    const auto text = nestedArrays (limit + 1);
    EXPECT_EQ (BoundedJson::findTooDeep (text), std::optional<size_t> ((size_t) limit));
    try
    {
        [[maybe_unused]] const auto value = BoundedJson::parse (text);
        ADD_FAILURE() << "no error";
    }
    catch (const nlohmann::json::parse_error& e)
    {
        EXPECT_EQ (e.byte, (size_t) limit + 1);
        EXPECT_NE (std::string (e.what()).find ("nesting deeper than 64 levels"), std::string::npos) << e.what();
    }
    juce::var value;
    // The framework path reports the same wording through its Result instead of an exception.
    EXPECT_TRUE (BoundedJson::parse (juce::String (text), value).getErrorMessage().contains ("nesting deeper than 64 levels"));
}

TEST (BoundedJson, FrameworkValuesAreMeasuredWithoutGoingDeeperThanTheLimit)
{
    EXPECT_TRUE (BoundedJson::isWithinDepth (juce::var()));
    EXPECT_TRUE (BoundedJson::isWithinDepth (juce::var ("text")));
    // A nested juce::var array of limit levels passes; limit + 1 fails.
    EXPECT_TRUE (BoundedJson::isWithinDepth (nestedArrayVar (limit)));
    EXPECT_FALSE (BoundedJson::isWithinDepth (nestedArrayVar (limit + 1)));
    // The 5000-level case shows the measure refuses deep values without descending through every
    // level.
    EXPECT_FALSE (BoundedJson::isWithinDepth (nestedArrayVar (5000)));

    auto inner = std::make_unique<juce::DynamicObject>();
    inner->setProperty ("deep", nestedArrayVar (limit - 1));
    const juce::var object (inner.release());
    // The object adds one level to nestedArrayVar (limit - 1), so it sits exactly at limit;
    // wrapping it in one more array makes limit + 1.
    EXPECT_TRUE (BoundedJson::isWithinDepth (object));
    EXPECT_FALSE (BoundedJson::isWithinDepth (juce::var (juce::Array<juce::var> { 1, object })));
}

//==============================================================================
TEST (BoundedJson, DeepPictureBodiesGetTheParseErrorReply)
{
    ProcessorFixture p;
    // The third body has a valid id, but its picture value is nestedObjects (limit) inside the
    // outer object, limit + 1 in all, so even a well-formed request is refused.
    for (const auto& body : { nestedArrays (100000), nestedObjects (100000), "{\"id\":\"x\",\"picture\":" + nestedObjects (limit) + "}" })
    {
        std::ostringstream reply;
        p->getLocalEndpoint().handlePicturePost (body, reply);
        // rfind with position 0 tests that the reply starts with the status line.
        EXPECT_EQ (reply.str().rfind ("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << reply.str();
        EXPECT_NE (reply.str().find ("nesting deeper than 64 levels"), std::string::npos) << reply.str();
    }

    // At the limit the body is read: an object without an id is answered 200 and stores nothing.
    std::ostringstream reply;
    p->getLocalEndpoint().handlePicturePost ("{\"other\":" + nestedArrays (limit - 1) + "}", reply);
    EXPECT_EQ (reply.str().rfind ("HTTP/1.1 200", 0), 0u) << reply.str();
    // Runs any store work the endpoint posted before checking that nothing was stored.
    flushMessageThread();
    EXPECT_TRUE (p->getPictureStore().displayImages().empty());
}

TEST (BoundedJson, DeepJsonInARestoredBlobIsSkippedAsTextThatDoesNotParse)
{
    ProcessorFixture source;
    runOnMessageThread ([&] {
        source->getStateTree().setProperty (StateIds::mode, 1);
        source->getStateTree().setProperty (StateIds::selectedProjectId, "p1");
        source->getStateTree().setProperty (StateIds::selectedVersionId, "v1");
        source->getStateTree().setProperty (StateIds::selectedTrackId, "t1");
    });
    // The source's saved state, with mode 1 and project p1 selected, is reused for every restore
    // below.
    const auto xml = source->getStateTree().copyState().toXmlString (juce::XmlElement::TextFormat().singleLine());

    struct Case
    {
        std::string json;
        bool stored;
    };
    // Each JSON text is restored next to that state; the first case is exactly limit levels deep
    // (one object plus limit - 1 arrays), the second is one too many.
    const Case cases[] = {
        { "{\"title\":" + nestedArrays (limit - 1) + "}", true },
        { "{\"title\":" + nestedArrays (limit) + "}", false },
        { nestedArrays (100000), false },
        { nestedObjects (100000), false },
    };
    for (const auto& c : cases)
    {
        ProcessorFixture target;
        const nlohmann::json before = { { "projects", { { "p0", { { "title", "kept" } } } } } };
        // The preloaded p0 project shows that a refused text leaves existing projects untouched
        // rather than clearing them.
        target->getCloudSession().replaceProjects (before);
        juce::MemoryBlock blob;
        StateBlob::write (blob, xml, c.json, {});
        target->setStateInformation (blob.getData(), (int) blob.getSize());
        flushMessageThread();

        // The XML part of the blob is restored whether or not its JSON parses.
        EXPECT_EQ (target->getCloudSession().modeValue(), 1);
        auto projects = target->getCloudSession().projectsCopy();
        // The selected project p1 appears only when the blob's JSON is within the limit.
        EXPECT_EQ (projects["projects"].contains ("p1"), c.stored) << c.json.substr (0, 40);
        EXPECT_EQ (projects["projects"]["p0"], before["projects"]["p0"]);
    }

    // Local mode: the metadata stays as it was.
    ProcessorFixture local;
    // Mode 2 takes the metadata path in place of the cloud projects path.
    runOnMessageThread ([&] { local->getStateTree().setProperty (StateIds::mode, 2); });
    local->getPictureStore().replaceMetadata ({ { "keep", PictureMeta { "2026-01-01T00:00:00Z", "picture", {}, 7 } } });
    const auto localXml = local->getStateTree().copyState().toXmlString (juce::XmlElement::TextFormat().singleLine());
    juce::MemoryBlock blob;
    StateBlob::write (blob, localXml, nestedObjects (100000), {});
    local->setStateInformation (blob.getData(), (int) blob.getSize());
    flushMessageThread();
    EXPECT_EQ (local->getPictureStore().metadata().size(), 1u);
    EXPECT_EQ (local->getPictureStore().metadata().count ("keep"), 1u);
}

TEST (PictureMetadataJson, TheSavedTextIsWhatTheJsonLibraryWouldWrite)
{
    const auto record = [] (std::optional<juce::String> description, int32_t position) {
        return PictureMeta { "2026-03-07T14:05:09Z", "picture", std::move (description), position };
    };
    const std::vector<std::pair<const char*, PictureMap<PictureMeta>>> cases = {
        { "no records", {} },
        { "plain", { { "a", record ("a day", 0) }, { "b", record (std::nullopt, 1) } } },
        { "text to escape", { { "q", record ("say \"hi\" \\ then\nnew line\ttab\r\b\f\x01\x1f\x7f", -5) } } },
        { "empty and non-ASCII", { { juce::String::fromUTF8 ("\xc3\xa9t\xc3\xa9"), record ("", 2147483647) }, { juce::String::fromUTF8 ("\xf0\x9f\x8e\xb5"), record (juce::String::fromUTF8 ("Voix \xc3\xa9 \xf0\x9f\x8e\xb5"), -2147483647 - 1) } } },
        { "ids in byte order", { { "Z", record (std::nullopt, 3) }, { "a", record (std::nullopt, 2) }, { "\"", record (std::nullopt, 1) } } },
    };
    for (const auto& [name, records] : cases)
    {
        // An empty map is expected to be written as null, not as an empty object.
        nlohmann::json expected = records.empty() ? nlohmann::json() : nlohmann::json::object();
        // nlohmann::json keeps object keys in std::map order, so fields come out alphabetically
        // and ids in byte order; the last case puts the quote id before Z and Z before a.
        for (const auto& [id, r] : records)
            expected[id.toStdString()] = { { "description", r.description ? nlohmann::json (r.description->toStdString()) : nlohmann::json() },
                                           { "inserted_at", r.insertedAt.toStdString() },
                                           { "position", r.position },
                                           { "type", r.type.toStdString() } };
        const auto text = PictureMetadataJson::savedStateText (records);
        EXPECT_EQ (text, expected.dump()) << name;
        // And it reads back as the same records.
        const auto readBack = PictureMetadataJson::fromSavedState (nlohmann::json::parse (text));
        ASSERT_TRUE (readBack.has_value()) << name;
        EXPECT_EQ (PictureMetadataJson::savedStateText (*readBack), text) << name;
    }
}
