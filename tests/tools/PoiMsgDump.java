// Independent reader for the tests: opens .msg files with Apache POI (HSMF) and prints one JSON
// object per file on its own line, in the order of the arguments.
//
//   java -cp poi.jar:poi-scratchpad.jar:... PoiMsgDump.java a.msg b.msg ...
//
// Fields: file, ok (false with "error" when POI cannot open the file), subject, from (display
// name), from_email, display_to, display_cc, display_bcc, date (seconds since 1970, UTC, or
// null), recipients [{name, email, smtp, type}], text, html_present, html_length (characters),
// attachments [{long_name, short_name, size, sha256, mime_tag, data_base64 (multipart/signed
// only), embedded, embedded_subject}].
// Every file is read on its own: an exception in one file is reported and the next file read.

import java.io.File;
import java.nio.charset.StandardCharsets;
import java.security.MessageDigest;
import java.util.ArrayList;
import java.util.Calendar;
import java.util.List;
import java.util.Map;
import org.apache.poi.hsmf.MAPIMessage;
import org.apache.poi.hsmf.datatypes.AttachmentChunks;
import org.apache.poi.hsmf.datatypes.ByteChunk;
import org.apache.poi.hsmf.datatypes.MAPIProperty;
import org.apache.poi.hsmf.datatypes.PropertyValue;
import org.apache.poi.hsmf.datatypes.RecipientChunks;
import org.apache.poi.hsmf.datatypes.StringChunk;

public class PoiMsgDump {
  // Minimal JSON writer: strings, numbers, booleans, null, arrays and objects.
  static final class Json {
    private final StringBuilder out = new StringBuilder();
    private boolean needComma = false;

    Json open(char c) {
      comma();
      out.append(c);
      needComma = false;
      return this;
    }

    Json close(char c) {
      out.append(c);
      needComma = true;
      return this;
    }

    Json key(String k) {
      comma();
      string(k);
      out.append(':');
      needComma = false;
      return this;
    }

    Json value(String s) {
      comma();
      if (s == null) out.append("null");
      else string(s);
      needComma = true;
      return this;
    }

    Json value(long n) {
      comma();
      out.append(n);
      needComma = true;
      return this;
    }

    Json value(Long n) {
      comma();
      out.append(n == null ? "null" : n.toString());
      needComma = true;
      return this;
    }

    Json value(boolean b) {
      comma();
      out.append(b);
      needComma = true;
      return this;
    }

    Json field(String k, String v) { return key(k).value(v); }

    private void comma() {
      if (needComma) out.append(',');
      needComma = false;
    }

    private void string(String s) {
      out.append('"');
      for (int i = 0; i < s.length(); ++i) {
        char c = s.charAt(i);
        switch (c) {
          case '"': out.append("\\\""); break;
          case '\\': out.append("\\\\"); break;
          case '\n': out.append("\\n"); break;
          case '\r': out.append("\\r"); break;
          case '\t': out.append("\\t"); break;
          default:
            if (c < 0x20) out.append(String.format("\\u%04x", (int) c));
            else out.append(c);
        }
      }
      out.append('"');
    }

    @Override
    public String toString() { return out.toString(); }
  }

  interface Getter {
    String get() throws Exception;
  }

  // A string property, or null when POI has none (or fails on it).
  static String text(Getter g) {
    try {
      return g.get();
    } catch (Exception e) {
      return null;
    }
  }

  static String chunkText(StringChunk chunk) { return chunk == null ? null : chunk.getValue(); }

  static String sha256(byte[] data) throws Exception {
    StringBuilder hex = new StringBuilder();
    for (byte b : MessageDigest.getInstance("SHA-256").digest(data)) hex.append(String.format("%02x", b));
    return hex.toString();
  }

  // PidTagRecipientType from the recipient's property stream, or -1.
  static long recipientType(RecipientChunks r) {
    Map<MAPIProperty, List<PropertyValue>> props = r.getProperties();
    if (props == null) return -1;
    List<PropertyValue> values = props.get(MAPIProperty.RECIPIENT_TYPE);
    if (values == null || values.isEmpty()) return -1;
    Object v = values.get(0).getValue();
    return v instanceof Number ? ((Number) v).longValue() : -1;
  }

  static void dump(String path, Json j) throws Exception {
    MAPIMessage m = new MAPIMessage(new File(path));
    m.setReturnNullOnMissingChunk(true);
    j.field("subject", text(m::getSubject));
    j.field("from", text(m::getDisplayFrom));
    j.field("from_email", text(() -> chunkText(m.getMainChunks().getEmailFromChunk())));
    j.field("display_to", text(m::getDisplayTo));
    j.field("display_cc", text(m::getDisplayCC));
    j.field("display_bcc", text(m::getDisplayBCC));
    Long date = null;
    try {
      Calendar c = m.getMessageDate();
      if (c != null) date = c.getTimeInMillis() / 1000;
    } catch (Exception e) {
      date = null;
    }
    j.key("date").value(date);

    j.key("recipients").open('[');
    RecipientChunks[] recipients = m.getRecipientDetailsChunks();
    if (recipients != null) {
      for (RecipientChunks r : recipients) {
        j.open('{');
        j.field("name", text(r::getRecipientName));
        j.field("email", text(r::getRecipientEmailAddress));
        j.field("smtp", chunkText(r.recipientSMTPChunk));
        j.key("type").value(recipientType(r));
        j.close('}');
      }
    }
    j.close(']');

    j.field("text", text(m::getTextBody));
    String html = text(m::getHtmlBody);
    j.key("html_present").value(html != null);
    j.key("html_length").value(html == null ? 0 : html.length());

    j.key("attachments").open('[');
    AttachmentChunks[] attachments = m.getAttachmentFiles();
    if (attachments != null) {
      for (AttachmentChunks a : attachments) {
        j.open('{');
        j.field("long_name", chunkText(a.getAttachLongFileName()));
        j.field("short_name", chunkText(a.getAttachFileName()));
        boolean embedded = a.isEmbeddedMessage();
        j.key("embedded").value(embedded);
        if (embedded) {
          j.field("embedded_subject", text(() -> a.getEmbeddedMessage().getSubject()));
        } else {
          ByteChunk data = a.getAttachData();
          byte[] bytes = data == null ? null : data.getValue();
          if (bytes == null) {
            j.key("size").value((String) null);
          } else {
            j.key("size").value((long) bytes.length);
            j.field("sha256", sha256(bytes));
            // A signed message keeps its signed entity as one attachment; its bytes go out so the
            // comparison can look at the parts inside it.
            String mimeTag = chunkText(a.getAttachMimeTag());
            j.field("mime_tag", mimeTag);
            if ("multipart/signed".equalsIgnoreCase(mimeTag)) {
              j.field("data_base64", java.util.Base64.getEncoder().encodeToString(bytes));
            }
          }
        }
        j.close('}');
      }
    }
    j.close(']');
  }

  public static void main(String[] args) throws Exception {
    java.io.PrintStream out = new java.io.PrintStream(System.out, true, StandardCharsets.UTF_8);
    for (String path : args) {
      Json j = new Json();
      j.open('{');
      j.field("file", path);
      try {
        Json body = new Json();
        dump(path, body);
        j.key("ok").value(true);
        // dump() wrote a sequence of fields; splice them into this object.
        String fields = body.toString();
        StringBuilder line = new StringBuilder(j.toString());
        if (!fields.isEmpty()) line.append(',').append(fields);
        line.append('}');
        out.println(line);
        continue;
      } catch (Throwable e) {
        j.key("ok").value(false);
        j.field("error", e.getClass().getName() + ": " + e.getMessage());
      }
      j.close('}');
      out.println(j);
    }
  }
}
