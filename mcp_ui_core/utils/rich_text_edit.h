#pragma once
// Brings a shown rich-text document to what another document holds by
// editing only from the first block in which the two differ to the end.
//
// A streamed reply's text grows at its end; importing it whole again
// (setHtml) laid the whole text out and drew it all again on every frame.
// Edited through a cursor, the document lays out only the blocks that
// changed and asks to draw only those, while what comes before stays as it
// was: the same blocks, formats and lists an import of the whole text makes.

class QTextDocument;

namespace mcp_ui_core {

// Edits `shown` until it holds what `wanted` holds: its blocks with their
// texts, character, block and list formats. False when the part that
// differs lies in or after a table (or any other frame), whose cells a cursor
// cannot rebuild as an import does; `shown` is left as it was and is to be
// imported anew. `wanted` is only read.
bool editToMatch(QTextDocument& shown, const QTextDocument& wanted);

} // namespace mcp_ui_core
