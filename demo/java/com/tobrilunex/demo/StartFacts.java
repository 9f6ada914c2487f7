package com.tobrilunex.demo;

import java.lang.management.ManagementFactory;
import java.lang.management.MemoryUsage;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.List;
import javax.management.ObjectName;
import javax.management.openmbean.CompositeData;

/** What this Java process was started with, as the launcher handed it over. */
final class StartFacts {
  private static final long MIB = 1024L * 1024L;

  final List<String> arguments;
  final List<String> jvmArguments;
  /** The heap limit the runtime was given (-Xmx), in MiB. */
  final long maxHeapMiB;
  /** Where {@link #maxHeapMiB} was read from. */
  final String maxHeapSource;
  final long initialHeapMiB;
  /**
   * What Runtime.maxMemory() reports; with some collectors a little less than -Xmx, because one
   * survivor space is never available to the program.
   */
  final long runtimeMaxMemoryMiB;
  final String fileEncoding;
  final String workingDirectory;
  final String javaVersion;
  final String javaVm;
  final String archive;
  final long processId;

  private StartFacts(String[] args) {
    arguments = List.of(args);
    jvmArguments = List.copyOf(ManagementFactory.getRuntimeMXBean().getInputArguments());
    long flag = vmFlagBytes("MaxHeapSize");
    if (flag > 0) {
      maxHeapMiB = flag / MIB;
      maxHeapSource = "MaxHeapSize";
    } else {
      MemoryUsage heap = ManagementFactory.getMemoryMXBean().getHeapMemoryUsage();
      maxHeapMiB = heap.getMax() / MIB;
      maxHeapSource = "MemoryMXBean";
    }
    long initial = vmFlagBytes("InitialHeapSize");
    initialHeapMiB =
        initial > 0 ? initial / MIB : ManagementFactory.getMemoryMXBean().getHeapMemoryUsage().getInit() / MIB;
    runtimeMaxMemoryMiB = Runtime.getRuntime().maxMemory() / MIB;
    fileEncoding = System.getProperty("file.encoding");
    workingDirectory = System.getProperty("user.dir");
    javaVersion = System.getProperty("java.version");
    javaVm = System.getProperty("java.vm.name");
    Path location = archiveLocation();
    archive = location == null ? "" : location.toString();
    processId = ProcessHandle.current().pid();
  }

  static StartFacts collect(String[] args) {
    return new StartFacts(args);
  }

  /** The archive this class was loaded from, or null when the class path says nothing usable. */
  static Path archiveLocation() {
    try {
      return Paths.get(StartFacts.class.getProtectionDomain().getCodeSource().getLocation().toURI())
          .toAbsolutePath();
    } catch (Exception | Error e) {
      return null;
    }
  }

  /**
   * A HotSpot flag in bytes, read through the platform MBean server so that a runtime image without
   * the jdk.management module still runs (the value is then 0 and the caller falls back).
   */
  private static long vmFlagBytes(String name) {
    try {
      Object option =
          ManagementFactory.getPlatformMBeanServer()
              .invoke(
                  new ObjectName("com.sun.management:type=HotSpotDiagnostic"),
                  "getVMOption",
                  new Object[] {name},
                  new String[] {String.class.getName()});
      return Long.parseLong((String) ((CompositeData) option).get("value"));
    } catch (Exception e) {
      return 0;
    }
  }

  /** The facts as one UTF-8 JSON object, window geometry included, for scripted checks. */
  String toJson(java.awt.Rectangle window, String windowTitle) {
    StringBuilder json = new StringBuilder(512);
    json.append("{\n");
    field(json, "application", quote("Tobrilunex demo"));
    field(json, "arguments", array(arguments));
    field(json, "maxHeapMiB", Long.toString(maxHeapMiB));
    field(json, "maxHeapSource", quote(maxHeapSource));
    field(json, "initialHeapMiB", Long.toString(initialHeapMiB));
    field(json, "runtimeMaxMemoryMiB", Long.toString(runtimeMaxMemoryMiB));
    field(json, "fileEncoding", quote(fileEncoding));
    field(json, "workingDirectory", quote(workingDirectory));
    field(json, "javaVersion", quote(javaVersion));
    field(json, "javaVm", quote(javaVm));
    field(json, "jvmArguments", array(jvmArguments));
    field(json, "archive", quote(archive));
    field(json, "processId", Long.toString(processId));
    json.append("  \"window\": {\"title\": ")
        .append(quote(windowTitle))
        .append(", \"x\": ")
        .append(window.x)
        .append(", \"y\": ")
        .append(window.y)
        .append(", \"width\": ")
        .append(window.width)
        .append(", \"height\": ")
        .append(window.height)
        .append("}\n}\n");
    return json.toString();
  }

  private static void field(StringBuilder json, String name, String value) {
    json.append("  ").append(quote(name)).append(": ").append(value).append(",\n");
  }

  private static String array(List<String> values) {
    StringBuilder out = new StringBuilder("[");
    for (int i = 0; i < values.size(); i++) {
      if (i > 0) out.append(", ");
      out.append(quote(values.get(i)));
    }
    return out.append(']').toString();
  }

  /**
   * A JSON string. Unpaired surrogates (possible in Windows command lines) are written as \\u
   * escapes, so the file stays valid UTF-8 and the checker sees the exact code units.
   */
  static String quote(String value) {
    if (value == null) return "null";
    StringBuilder out = new StringBuilder(value.length() + 2).append('"');
    for (int i = 0; i < value.length(); i++) {
      char c = value.charAt(i);
      boolean paired =
          Character.isHighSurrogate(c) && i + 1 < value.length() && Character.isLowSurrogate(value.charAt(i + 1))
              || Character.isLowSurrogate(c) && i > 0 && Character.isHighSurrogate(value.charAt(i - 1));
      if (c == '"' || c == '\\') {
        out.append('\\').append(c);
      } else if (c < 0x20 || Character.isSurrogate(c) && !paired) {
        out.append(String.format("\\u%04x", (int) c));
      } else {
        out.append(c);
      }
    }
    return out.append('"').toString();
  }
}
