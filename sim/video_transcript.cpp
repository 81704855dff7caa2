// The transcript view: the text page as a plain stream a test or a pipe reads naturally. Each
// written character appears; a move to a later row ends lines; moving back on a row appears as
// backspaces (the line editor's "\b \b" survives), back to column 0 as a carriage return; a row
// written again after the stream passed it starts a new line.
#include "sim/output.h"
#include "sim/video.h"

namespace sim {

namespace {

// Where the stream stands on the page: its next character would land here.
int stream_row;
int stream_column;

char shown(std::uint16_t cell) {
    std::uint8_t ch = cell & 0xFF;
    if (ch == 0)
        return ' ';
    return ch < 0x20 ? '?' : static_cast<char>(ch);
}

// Ends lines until the stream stands at the start of `row`; a row above starts one new line.
void start_row(int row) {
    output_video(std::string(row > stream_row ? row - stream_row : 1, '\n'));
    stream_row = row;
    stream_column = 0;
}

void write_one(int column, int row) {
    if (row != stream_row)
        start_row(row);
    std::string text;
    if (column > stream_column) {
        for (int c = stream_column; c < column; c++)
            text += shown(video_cell(c, row));
    } else if (column < stream_column) {
        text = column == 0 ? std::string("\r") : std::string(stream_column - column, '\b');
    }
    text += shown(video_cell(column, row));
    output_video(text);
    stream_column = column + 1;
}

void start() {
    stream_row = stream_column = 0;
}

void cells_written(int column, int row, int count) {
    for (int i = row * COLUMNS + column; count-- > 0; i++)
        write_one(i % COLUMNS, i / COLUMNS);
}

void cursor_moved(int column, int row) {
    if (row > stream_row) {
        start_row(row);
    } else if (row == stream_row && column > 0 && column < stream_column) {
        output_video(std::string(stream_column - column, '\b'));
        stream_column = column;
    }
}

void scrolled(int top, int, int bottom, int, int lines) {
    if (lines > 0 && stream_row >= top && stream_row <= bottom)
        stream_row = stream_row - lines < top ? top - 1 : stream_row - lines;
}

void idle() {}

void bell() {
    output_video("\a");
}

void finish() {}

} // namespace

const screen_view transcript_view = {start, cells_written, cursor_moved, scrolled,
                                     idle,  bell,          finish};

} // namespace sim
