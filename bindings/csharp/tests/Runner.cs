// A small test runner: every public static method marked [Case] in this
// assembly runs once; the last line is "csharp: N passed, N failed".
using System;
using System.Linq;
using System.Reflection;

namespace KinlumeTests
{
    [AttributeUsage(AttributeTargets.Method)]
    public sealed class CaseAttribute : Attribute { }

    public sealed class CheckFailed : Exception
    {
        public CheckFailed(string message) : base(message) { }
    }

    public static class Check
    {
        public static void True(bool condition, string what)
        {
            if (!condition) throw new CheckFailed(what);
        }

        public static void Equal<T>(T expected, T actual, string what)
        {
            if (!Equals(expected, actual)) throw new CheckFailed(what + ": expected " + expected + ", got " + actual);
        }

        public static TException Throws<TException>(Action action, string what) where TException : Exception
        {
            try
            {
                action();
            }
            catch (TException e)
            {
                return e;
            }
            catch (Exception e)
            {
                throw new CheckFailed(what + ": threw " + e.GetType().Name + ": " + e.Message);
            }
            throw new CheckFailed(what + ": threw nothing");
        }
    }

    public static class Runner
    {
        public static int Main(string[] args)
        {
            int passed = 0, failed = 0;
            var cases = typeof(Runner).Assembly.GetTypes()
                .SelectMany(t => t.GetMethods(BindingFlags.Public | BindingFlags.Static))
                .Where(m => m.GetCustomAttributes(typeof(CaseAttribute), false).Length > 0)
                .Where(m => args.Length == 0 || args.Any(a => (m.DeclaringType.Name + "." + m.Name).Contains(a)))
                .OrderBy(m => m.DeclaringType.Name + "." + m.Name);
            foreach (MethodInfo method in cases)
            {
                string name = method.DeclaringType.Name + "." + method.Name;
                var watch = System.Diagnostics.Stopwatch.StartNew();
                try
                {
                    method.Invoke(null, null);
                    ++passed;
                    Console.WriteLine("ok      " + name + " (" + watch.ElapsedMilliseconds + " ms)");
                }
                catch (TargetInvocationException e)
                {
                    ++failed;
                    Console.WriteLine("FAILED  " + name + ": " + e.InnerException);
                }
            }
            Console.WriteLine("csharp: " + passed + " passed, " + failed + " failed");
            return failed == 0 ? 0 : 1;
        }
    }
}
