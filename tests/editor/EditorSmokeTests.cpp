/*
 * Opens an editor through EditorFixture and checks its width on the message thread.
 */
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace varnolt::test;

TEST (EditorSmoke, OpensAndCloses)
{
    EditorFixture fixture;
    runOnMessageThread ([&] { EXPECT_EQ (fixture.editor->getWidth(), 1000); });
}
} // namespace
