using System.Text;

namespace Kinlume
{
    // Zero-terminated texts of the native records. They come from the server:
    // control characters become '?', so that a name is safe to print.
    internal static unsafe class NativeText
    {
        internal static string Read(byte* text, int capacity)
        {
            int length = 0;
            while (length < capacity && text[length] != 0) ++length;
            if (length == 0) return string.Empty;
            string decoded = Encoding.UTF8.GetString(text, length);
            return Sanitize(decoded);
        }

        // The same string as last time while the bytes have not changed, so
        // that a steady stream of names allocates nothing.
        internal static string ReadCached(byte* text, int capacity, ref byte[] bytes, ref string cached)
        {
            int length = 0;
            while (length < capacity && text[length] != 0) ++length;
            if (cached != null && bytes.Length == length)
            {
                int i = 0;
                while (i < length && bytes[i] == text[i]) ++i;
                if (i == length) return cached;
            }
            bytes = new byte[length];
            for (int i = 0; i < length; ++i) bytes[i] = text[i];
            cached = Read(text, length);
            return cached;
        }

        static string Sanitize(string text)
        {
            bool clean = true;
            foreach (char c in text)
                if (char.IsControl(c)) clean = false;
            if (clean) return text;
            var builder = new StringBuilder(text.Length);
            foreach (char c in text) builder.Append(char.IsControl(c) ? '?' : c);
            return builder.ToString();
        }
    }
}
