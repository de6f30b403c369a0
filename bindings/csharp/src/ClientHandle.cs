using System;
using System.Runtime.InteropServices;

namespace Kinlume
{
    // The native client. Releasing it (Dispose, or the finalizer of an
    // abandoned client) ends the connection first, waiting for a running
    // callback, or, from inside the callback, letting its thread go; only
    // then is the callback's link back to the Client freed.
    internal sealed class ClientHandle : SafeHandle
    {
        IntPtr m_Self;  // a weak GCHandle of the Client, the callback's user data

        ClientHandle() : base(IntPtr.Zero, true) { }

        internal static ClientHandle Create(int connectionType)
        {
            var handle = new ClientHandle();
            handle.SetHandle(Native.kinlume_client_create(connectionType));
            return handle;
        }

        internal IntPtr Self
        {
            get { return m_Self; }
            set { m_Self = value; }
        }

        internal IntPtr Raw { get { return handle; } }

        public override bool IsInvalid { get { return handle == IntPtr.Zero; } }

        protected override bool ReleaseHandle()
        {
            Native.kinlume_client_destroy(handle);
            if (m_Self != IntPtr.Zero) GCHandle.FromIntPtr(m_Self).Free();
            m_Self = IntPtr.Zero;
            return true;
        }
    }
}
