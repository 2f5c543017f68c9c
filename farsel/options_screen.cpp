// The options screen: connection, serial mode and speed, player name, phone number and modem
// initialisation string, chosen by key or click and written to FARSELVR.CFG.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "farsel/config_file.h"
#include "farsel/load_values.h"
#include "farsel/menus.h"
#include "orvane/orvane.h"

namespace farsel {

// Runs the options screen as a loop: each pass corrects the connection choice, redraws every item
// of options_menu_items with its current text, waits for a key or click through menu_wait, and
// applies the answer to player_block, dial_buffer or modem_init_string. The speed lives in a local
// code between passes and goes back into player_block, followed by write_config, only when the
// screen is left. An item's result character is also the key that label_of and the loop's switch
// match, so a new item needs all three.
int third_transport_unavailable = 0;
FARSEL_LOAD_VALUES(third_transport_unavailable);

// draw_options stops at the first item whose left edge is negative.
const MenuItem options_menu_items[] = {
    {46, 35, 166, 51, 'I'},     {46, 59, 166, 75, 'N'},     {46, 83, 166, 99, 'M'},     {46, 107, 166, 123, 'T'},
    {22, 169, 80, 185, '1'},    {86, 169, 144, 185, '2'},   {150, 169, 208, 185, '3'},  {214, 169, 272, 185, '4'},
    {22, 234, 80, 250, '0'},    {86, 234, 144, 250, '9'},   {150, 234, 208, 250, '.'},  {218, 234, 276, 250, '7'},
    {194, 88, 402, 112, 'A'},   {318, 167, 448, 183, 'R'},  {318, 190, 448, 206, 'C'},  {315, 228, 445, 252, 'P'},
    {315, 257, 445, 297, 'S'},  {14, 274, 301, 305, 'D'},   {-1, 0, 0, 0, 0},
};

namespace {

constexpr int kEscape = 27, kEnter = 13;
constexpr int kGlyph = 8;

// Speed codes the screen offers, by key.
struct SpeedKey {
  int key, code;
  const char* label;
};
// The code is saved as the character '0' + code, so key '9' stores '7' and key '7' (code 10)
// stores the character after '9'.
constexpr std::array<SpeedKey, 4> kSpeeds{{{'0', 5, "2400"}, {'9', 7, "9600"}, {'.', 8, "19200"}, {'7', 10, "57600"}}};

void draw_text(int x, int y, const std::string& text, int32_t colour) {
  for (size_t i = 0; i < text.size(); ++i) {
    int32_t block[4] = {x + int32_t(i) * kGlyph, y, int32_t(uint8_t(text[i])), colour};
    OvDeviceControl(OvCtlDrawChar, 0, block);
  }
}

std::string label_of(int item, int speed) {
  const FarselPlayerBlock& p = player_block;
  auto mark = [](bool on, const std::string& text) { return std::string(on ? "* " : "  ") + text; };
  switch (item) {
    case 'I': return mark(p.connection == 'I', "Third transport");
    case 'N': return mark(p.connection == 'N', "Network");
    case 'M': return mark(p.mode != 'D', "Modem");
    case 'T': return mark(p.mode == 'D', "Direct cable");
    case '1': case '2': case '3': case '4': return mark(p.connection == item, std::string("COM") + char(item));
    case 'A': return "Name: " + std::string(p.name, strnlen(p.name, sizeof p.name));
    case 'R': return mark(p.mode == 'A', "Answer");
    case 'C': return mark(p.mode == 'C', "Call");
    case 'P': return "Phone: " + std::string(dial_buffer, strnlen(dial_buffer, sizeof dial_buffer));
    case 'S': return "Init: " + std::string(modem_init_string, strnlen(modem_init_string, sizeof modem_init_string));
    case 'D': return "Done";
    default:
      for (const SpeedKey& s : kSpeeds)
        if (s.key == item) return mark(speed == s.code, s.label);
      return "";
  }
}

// Each item's text inside its box, cut to the box's width; blanks fill the rest so a shorter text
// replaces a longer one.
void draw_options(int x, int y, int speed, int32_t colour) {
  for (const MenuItem* item = options_menu_items; item->left >= 0; ++item) {
    // Box width less the 4-pixel inset, in 8-pixel glyphs: item 'I' gives (166 - 46 - 4) / 8 = 14
    // cells, so "* Third transport" (17 characters) is cut to 14.
    const int cells = std::max(0, (item->right - item->left - 4) / kGlyph);
    std::string text = label_of(item->result, speed);
    text.resize(size_t(cells), ' ');
    // Centred vertically: a 16-pixel box puts the glyph 4 pixels below its top.
    draw_text(x + item->left + 4, y + item->top + (item->bottom - item->top - kGlyph) / 2, text, colour);
  }
}

int32_t white() {
  float rgb[3] = {1.0f, 1.0f, 1.0f};
  return OvDeviceControl(OvCtlPackColor, 0, rgb);
}

// Choosing a serial mode takes a port the modem and cable modes serve.
void serial_port_rule() {
  // Ports 3 and 4, 'N' and 'I' all become COM1.
  if (player_block.connection != '1' && player_block.connection != '2') player_block.connection = '1';
}

void copy_dial_to_block() {
  // The copy may end without a terminator, so the last byte is forced to one.
  std::memcpy(player_block.phone, dial_buffer, sizeof player_block.phone);
  player_block.phone[sizeof player_block.phone - 1] = '\0';
}

}  // namespace

int options_screen(int x, int y) {
  pad_with_spaces(player_block.name, 8);
  pad_with_spaces(dial_buffer, 54);
  copy_dial_to_block();
  pad_with_spaces(modem_init_string, 58);
  // The stored character back to its code, e.g. '7' gives 7.
  int speed = player_block.speed - '0';
  const int32_t colour = white();
  for (;;) {
    char& c = player_block.connection;
    // strchr also matches the string's terminator, so '\0' needs its own test.
    if (!std::strchr("1234NI", c) || c == '\0') c = '1';
    // The third transport cannot stay chosen while unavailable; it falls back to Network.
    if (c == 'I' && third_transport_unavailable) c = 'N';
    draw_options(x, y, speed, colour);
    int key = menu_wait(0, options_menu_items, x, y);
    // Lower-case letters fold to upper case so typed keys match the items' results.
    if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
    switch (key) {
      case '1': case '2': case '3': case '4': c = char(key); break;
      case 'N': c = 'N'; break;
      case 'I':
        if (!third_transport_unavailable) c = 'I';
        break;
      case 'T':
        player_block.mode = 'D';
        serial_port_rule();
        break;
      case 'M':
        // Answer or call mode is kept; only leaving direct cable picks answer.
        if (player_block.mode == 'D') player_block.mode = 'A';
        serial_port_rule();
        break;
      case 'R':
        player_block.mode = 'A';
        serial_port_rule();
        break;
      case 'C':
        player_block.mode = 'C';
        serial_port_rule();
        break;
      case 'A': edit_name_field(player_block.name, x + 194, y + 88); break;
      case 'P':
        edit_line_field(dial_buffer, 50, x + 315, y + 228);
        copy_dial_to_block();
        break;
      case 'S':
        edit_line_field(modem_init_string, 58, x + 315, y + 257);
        // The field was padded with spaces on entry; trimming keeps them out of the saved string.
        trim_trailing_spaces(modem_init_string);
        break;
      case 'D': case 'Q': case kEscape: case kEnter:
        // Every way out saves the speed and the configuration and returns 1.
        player_block.speed = char('0' + speed);
        write_config();
        return 1;
      default:
        // Any other key either picks a speed or is ignored, and the screen is redrawn.
        for (const SpeedKey& s : kSpeeds)
          if (key == s.key) speed = s.code;
        break;
    }
  }
}

}  // namespace farsel
