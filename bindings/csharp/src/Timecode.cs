using System.Globalization;

namespace Kinlume
{
    // A frame's packed timecode (Frame.Timecode, Frame.TimecodeSubframe):
    // hours, minutes, seconds and frames from the highest byte to the lowest.
    public struct Timecode
    {
        public Timecode(uint packed, uint subframe)
        {
            Hours = (int)((packed >> 24) & 0xFF);
            Minutes = (int)((packed >> 16) & 0xFF);
            Seconds = (int)((packed >> 8) & 0xFF);
            Frames = (int)(packed & 0xFF);
            Subframe = subframe;
        }

        public int Hours { get; }
        public int Minutes { get; }
        public int Seconds { get; }
        public int Frames { get; }
        // Unsigned, as on the wire: 0xFFFFFFFF is 4294967295, not -1.
        public uint Subframe { get; }

        // "hh:mm:ss:ff.s", as the native helper writes it.
        public override string ToString()
        {
            CultureInfo c = CultureInfo.InvariantCulture;
            return Hours.ToString("00", c) + ":" + Minutes.ToString("00", c) + ":" + Seconds.ToString("00", c) + ":" +
                Frames.ToString("00", c) + "." + Subframe.ToString(c);
        }

        public static string Format(uint packed, uint subframe) { return new Timecode(packed, subframe).ToString(); }
    }
}
