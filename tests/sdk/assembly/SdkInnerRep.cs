// The SDK assembly as a test builds it: a COM-visible class, as RegAsm.exe registers them, with
// members that fill most metadata tables ahead of the Assembly table (fields, constants, methods
// and parameters, properties, events, an interface, explicit layout, marshalling, a P/Invoke),
// so that a reader that sizes one of them wrong finds the wrong row. Its version comes from a
// second file made at build time.
using System;
using System.Runtime.InteropServices;

[assembly: ComVisible(true)]

namespace SDK_Inner_REP
{
    public interface ITerminal
    {
        int Connect(string host, int port);
    }

    public delegate void Marking(int card);

    [StructLayout(LayoutKind.Explicit, Size = 16)]
    public struct Packet
    {
        [FieldOffset(0)] public int Code;
        [FieldOffset(4)] public long Stamp;
    }

    [Guid("5B0F8C2E-6B52-4B8E-9D4A-2F1C3E5D7A90")]
    [ClassInterface(ClassInterfaceType.AutoDual)]
    public class Terminal : ITerminal
    {
        public const int DefaultPort = 3570;
        private string host = "";
        [MarshalAs(UnmanagedType.LPWStr)] public string Label = "Inner";

        public event Marking Marked;

        public string Host
        {
            get { return host; }
            set { host = value; }
        }

        public int Connect(string host, int port)
        {
            this.host = host;
            if (Marked != null) Marked(port);
            return port == DefaultPort ? 0 : 1;
        }

        [DllImport("kernel32.dll")]
        private static extern uint GetTickCount();

        public uint Ticks()
        {
            return GetTickCount();
        }
    }
}
