// Independent reader for the tests: opens any compound file with Apache POI (POIFS) and prints
// one JSON object per entry on its own line: {"path", "kind": "stream"|"storage", "size",
// "sha256"} for streams, {"path", "kind", "clsid"} for storages (class id as POI prints it).
// The last line is {"done": true}; an exception ends the run with a non-zero status.
//
//   java -cp poi.jar:commons-collections4.jar:commons-math3.jar PoiCfbDump.java file.cfb

import java.io.FileInputStream;
import java.io.InputStream;
import java.security.MessageDigest;
import java.util.Iterator;
import org.apache.poi.poifs.filesystem.DirectoryEntry;
import org.apache.poi.poifs.filesystem.DocumentEntry;
import org.apache.poi.poifs.filesystem.DocumentInputStream;
import org.apache.poi.poifs.filesystem.Entry;
import org.apache.poi.poifs.filesystem.POIFSFileSystem;

public class PoiCfbDump {
  static String quote(String s) {
    StringBuilder b = new StringBuilder("\"");
    for (char c : s.toCharArray()) {
      if (c == '"' || c == '\\') b.append('\\').append(c);
      else if (c < 0x20) b.append(String.format("\\u%04x", (int) c));
      else b.append(c);
    }
    return b.append('"').toString();
  }

  static void walk(DirectoryEntry dir, String prefix) throws Exception {
    for (Iterator<Entry> it = dir.getEntries(); it.hasNext(); ) {
      Entry e = it.next();
      String path = prefix.isEmpty() ? e.getName() : prefix + "/" + e.getName();
      if (e instanceof DirectoryEntry) {
        DirectoryEntry d = (DirectoryEntry) e;
        System.out.println("{\"path\":" + quote(path) + ",\"kind\":\"storage\",\"clsid\":"
            + quote(d.getStorageClsid().toString()) + "}");
        walk(d, path);
      } else if (e instanceof DocumentEntry) {
        MessageDigest sha = MessageDigest.getInstance("SHA-256");
        long size = 0;
        try (InputStream in = new DocumentInputStream((DocumentEntry) e)) {
          byte[] buf = new byte[65536];
          for (int n; (n = in.read(buf)) > 0; ) {
            sha.update(buf, 0, n);
            size += n;
          }
        }
        StringBuilder hex = new StringBuilder();
        for (byte x : sha.digest()) hex.append(String.format("%02x", x));
        System.out.println("{\"path\":" + quote(path) + ",\"kind\":\"stream\",\"size\":" + size
            + ",\"sha256\":\"" + hex + "\"}");
      }
    }
  }

  public static void main(String[] args) throws Exception {
    // Read from a stream (into memory): POI maps a File one small region per read, which is
    // slow on trees with hundreds of entries.
    try (InputStream in = new FileInputStream(args[0]);
        POIFSFileSystem fs = new POIFSFileSystem(in)) {
      System.out.println("{\"path\":\"\",\"kind\":\"root\",\"clsid\":"
          + quote(fs.getRoot().getStorageClsid().toString()) + "}");
      walk(fs.getRoot(), "");
    }
    System.out.println("{\"done\":true}");
  }
}
